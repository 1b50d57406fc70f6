# Type stub of the korvale extension module: its seven classes and their
# methods, for editors and type checkers. Installed as korvale/__init__.pyi.
from collections.abc import Sequence
from typing import Any, ClassVar, final

from typing_extensions import TypeAlias

__all__ = ["Graph", "Query", "Edge", "Node", "Term", "Type", "Constant"]

# Property values: None, bool, int (signed 64-bit), float, str, lists and
# str-keyed dicts of values; any other object is kept by reference.
_Properties: TypeAlias = dict[str, Any]

@final
class Graph:
    """An in-memory store of typed nodes and edges with the given constants."""

    def __init__(self, constants: Sequence[Constant] | None = None) -> None: ...
    def query(self) -> Query: ...
    def nodes(self) -> list[Node]: ...
    def edges(self) -> list[Edge]: ...
    def set_node_properties(self, map: dict[str, _Properties], overwrite: bool = True) -> None: ...
    def set_edge_properties(
        self, map: dict[tuple[str, str], _Properties], overwrite: bool = True
    ) -> None: ...

@final
class Query:
    """Clauses recorded over a store, run in order by execute() and return_().

    A clause method (create, match, set, remove) appends its clause to the
    query it is called on, and returns a new query that holds a copy of the
    clauses so far: after q.match(a) and then q.match(b), q holds both
    clauses, and so does the second new query. Clauses added afterwards to
    one query do not reach the other, so write each query as one chain from
    Graph.query().
    """

    def create(self, pattern: str) -> Query:
        """Appends to this query a clause that creates the path pattern's nodes and edges,
        once for each row of the clauses before it, and returns a new query that holds a
        copy of this query's clauses."""

    def match(self, pattern: str) -> Query:
        """Appends to this query a clause that matches the path pattern, from each row of
        the clauses before it, and returns a new query that holds a copy of this query's
        clauses."""

    def remove(self, *variables: str) -> Query:
        """Appends to this query a clause that removes the nodes and edges bound to the
        variables, and returns a new query that holds a copy of this query's clauses."""

    def set(self, variable: str, properties: _Properties, overwrite: bool = True) -> Query:
        """Appends to this query a clause that gives the node or edge bound to the variable
        these properties, in place of its own or, when overwrite is False, merged into
        them, and returns a new query that holds a copy of this query's clauses."""

    def execute(self) -> None:
        """Runs the clauses in order."""

    def return_(self, *variables: str) -> list[dict[str, Edge | Node | Term | Type]]:
        """Runs the clauses in order and returns one dict per result row, mapping each of
        the variables to the Node, Edge, Term or Type bound to it."""

@final
class Edge:
    """An edge of a store, by the identifiers of its start and end nodes."""

    def uid(self) -> tuple[str, str]: ...
    def properties(self) -> _Properties: ...
    def type(self) -> Type: ...
    def term(self) -> Term: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

@final
class Node:
    """A node of a store, by its type's identifier."""

    def uid(self) -> str: ...
    def properties(self) -> _Properties: ...
    def type(self) -> Type: ...
    def term(self) -> Term | None: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

@final
class Term:
    """A term of a store, by its type's identifier."""

    def uid(self) -> str: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

@final
class Type:
    """A type of a store, by its identifier."""

    def uid(self) -> str: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

@final
class Constant:
    """A declared constant: a name and the type schema of its terms."""

    def __init__(self, name: str, type_schema: str) -> None: ...
    @property
    def name(self) -> str: ...
