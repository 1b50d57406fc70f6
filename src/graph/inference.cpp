/*
 * Infers the type and term of every node and edge of a path pattern before path creation adds
 * them, passing facts between neighbours until nothing more is learnt. node_data_of and
 * edge_data_of make one record per pattern element, and infer_path_data runs a PathInference that
 * pops items from a Worklist and takes a node or edge step for each. A step gathers candidates
 * from the layer's bindings, the element's schemas, the declared constants and its neighbours into
 * StepValues. It fills only what the record still lacks, then queues the neighbours again when the
 * record changed. A term schema that fits replaces the layer with one holding its bindings and
 * queues every unconfirmed element again.
 */
#include "graph/inference.hpp"

#include <utility>
#include <variant>

#include "concurrency/polled_call.hpp"
#include "errors/kinds.hpp"
#include "matches/match_element.hpp"

namespace korvale {

// Properties fall back to an empty map when the pattern gives none; type, term and the validity
// marks keep NodeData's defaults.
NodeData NodeData::new_(std::optional<std::string> variable,
                        std::optional<PropertyMap> properties) {
  NodeData data;
  data.variable = std::move(variable);
  data.properties = properties ? std::move(*properties) : PropertyMap::empty();
  return data;
}

EdgeData EdgeData::new_(std::optional<std::string> variable, CompiledDirection direction,
                        std::optional<PropertyMap> properties) {
  EdgeData data;
  data.variable = std::move(variable);
  data.properties = properties ? std::move(*properties) : PropertyMap::empty();
  data.direction = direction;
  return data;
}

// One record per pattern node, in pattern order, so record i pairs with pattern.nodes[i]; the
// steps rely on that pairing when they look both up by the same index.
NodeList node_data_of(const PathPattern& pattern) {
  NodeList nodes;
  nodes.reserve(pattern.nodes.size());
  for (const NodePattern& node : pattern.nodes) {
    nodes.push_back(NodeData::new_(node.variable, node.properties));
  }
  return nodes;
}

// Edge record i lies between node records i and i+1, which is how edge_step and node_step find its
// ends.
EdgeList edge_data_of(const PathPattern& pattern) {
  EdgeList edges;
  edges.reserve(pattern.edges.size());
  for (const EdgePattern& edge : pattern.edges) {
    edges.push_back(EdgeData::new_(edge.variable, edge.direction, edge.properties));
  }
  return edges;
}

// Seeds the stack with every element, alternating node and edge. For 3 nodes items_ holds N0, E0,
// N1, E1, N2 (2*3-1 = 5 items); pop takes from the back, so N2 is stepped first. An empty path
// returns here, before 2*node_count-1 could wrap.
Worklist::Worklist(std::size_t node_count) {
  if (node_count == 0) return;
  items_.reserve(2 * node_count - 1);
  for (std::size_t i = 0; i + 1 < node_count; ++i) {
    items_.push_back({i, ElementKind::Node});
    items_.push_back({i, ElementKind::Edge});
  }
  items_.push_back({node_count - 1, ElementKind::Node});
  // Above kSearchedNodes a flag per slot replaces the linear duplicate search; the flags start
  // true because every element starts queued.
  if (node_count > kSearchedNodes) {
    queued_.assign(2 * node_count, true);
    queued_.back() = false;  // the edge after the last node, which does not exist
  }
}

// Precondition: not empty (run checks). Clearing the flag lets push_if_absent queue the item again
// later.
WorkItem Worklist::pop() {
  const WorkItem top = items_.back();
  items_.pop_back();
  if (!queued_.empty()) queued_[slot(top)] = false;
  return top;
}

// Keeps each element in the stack at most once. Without flags the check scans items_; with flags
// it reads the item's slot, growing the vector when the slot lies past its end.
void Worklist::push_if_absent(WorkItem item) {
  if (queued_.empty()) {
    for (const WorkItem& queued : items_) {
      if (queued == item) return;
    }
    items_.push_back(item);
    return;
  }
  const std::size_t at = slot(item);
  if (at >= queued_.size()) queued_.resize(at + 1, false);
  if (queued_[at]) return;
  queued_[at] = true;
  items_.push_back(item);
}

namespace {

// None leaves the record's mark as it is; Confirmed sets it to 1; Refuted, used for terms only,
// sets term_valid to 0.
enum class Verdict { None, Confirmed, Refuted };

// What one step has learnt so far; recorded at the end of the step.
struct StepValues {
  // Candidates only: the step writes them into the record just where the record still has no type
  // or term.
  TypePtr type;
  TermPtr term;
  Verdict type_verdict = Verdict::None;
  Verdict term_verdict = Verdict::None;
};

// The lines that the type and term parts attach, which name the step's kind.
struct CreationLines {
  const char* type_schema;
  const char* term_check;
  const char* term_schema;
};
// Node steps attach kNodeLines, edge steps kEdgeLines, so a report tells which kind of step
// failed.
constexpr CreationLines kNodeLines{"graph - create path [src/graph/create:212]",
                                   "graph - create path [src/graph/create:251]",
                                   "graph - create path [src/graph/create:264]"};
constexpr CreationLines kEdgeLines{"graph - create path [src/graph/create:584]",
                                   "graph - create path [src/graph/create:618]",
                                   "graph - create path [src/graph/create:629]"};

// The element at `index`, or IndexOutOfRange naming the list that was asked.
template <class List>
auto position(List& list, std::size_t index, const char* context) -> Result<decltype(&list[0])> {
  // A length mismatch between the records and the pattern becomes an IndexOutOfRange report rather
  // than an out-of-range access.
  if (index >= list.size()) {
    return fail(kind::IndexOutOfRange{index, list.size(), std::string(context)});
  }
  return &list[index];
}

// Records the step's verdicts, then gives a record that has a term but no
// type the term's type; returns whether it did.
bool settle_record(ElementData& record, const StepValues& step) {
  if (step.type_verdict == Verdict::Confirmed) record.type_valid = 1;
  if (step.term_verdict == Verdict::Confirmed) record.term_valid = 1;
  if (step.term_verdict == Verdict::Refuted) record.term_valid = 0;
  // A record that already has a type, or still has no term, stays as it is; otherwise a record
  // whose only fact is a term of Nat gets the type Nat.
  if (record.type || !record.term) return false;
  record.type = record.term->type();
  return true;
}

bool is_kind_term_not_found(const Report& report) {
  return std::holds_alternative<kind::TermNotFound>(report.kind());
}

// Fills the caller's node and edge lists in place. layer_ starts as the row's new layer and is
// replaced whenever a term schema fits with further bindings; run hands the last one back.
class PathInference {
 public:
  PathInference(Graph& graph, const PathPattern& pattern, NodeList& nodes, EdgeList& edges,
                MatchPtr layer)
      : graph_(graph),
        pattern_(pattern),
        nodes_(nodes),
        edges_(edges),
        layer_(std::move(layer)),
        worklist_(nodes.size()) {}

  // A long path takes long: it stops between steps when its call is
  // interrupted, having stored nothing but the types and terms it looked at.
  Result<MatchPtr> run() {
    // Each step either adds a missing type or term to a record, or sets a mark, or queues nothing.
    // So the loop ends once no record changes.
    StepCheck interrupted_yet;
    while (!worklist_.empty()) {
      KORVALE_PASS_STATUS(interrupted_yet());
      const WorkItem item = worklist_.pop();
      KORVALE_PASS_STATUS(item.kind == ElementKind::Node ? node_step(item.index)
                                                         : edge_step(item.index));
    }
    return std::move(layer_);
  }

 private:
  Status node_step(std::size_t i);
  Status edge_step(std::size_t i);
  Status bound_node(const NodeData& node, StepValues& step);
  Status bound_edge(const EdgeData& edge, StepValues& step);
  template <class Pattern>
  Status type_part(const ElementData& element, const Pattern& pattern, StepValues& step,
                   const CreationLines& lines);
  template <class Pattern>
  Status term_part(const ElementData& element, const Pattern& pattern, StepValues& step,
                   const CreationLines& lines);
  Status constant_term(const ElementData& element, StepValues& step, const char* line);
  Status from_adjacent_edge(const NodeData& node, const EdgeData& edge, const NodeData& other,
                            bool edge_on_left, StepValues& step);
  Status type_from_nodes(const EdgeData& edge, const NodeData& left, const NodeData& right,
                         StepValues& step);
  Status term_from_nodes(const EdgeData& edge, const NodeData& left, const NodeData& right,
                         StepValues& step);
  void requeue_unconfirmed();
  std::unexpected<Report> any_direction() const;

  Graph& graph_;
  const PathPattern& pattern_;
  NodeList& nodes_;
  EdgeList& edges_;
  MatchPtr layer_;
  Worklist worklist_;
};

// Each step refuses Any only when it must tell the start from the end of the edge.
std::unexpected<Report> PathInference::any_direction() const {
  return fail(kind::InvalidPattern{pattern_.pattern, "the 'any' direction is not supported yet"});
}

// Every unconfirmed element may now fit its own schema under the new bindings.
void PathInference::requeue_unconfirmed() {
  // Elements with term_valid 0 are those whose term schema has not fitted yet or was refuted. A
  // new binding may change that outcome, so they are stepped again.
  for (std::size_t j = 0; j < nodes_.size(); ++j) {
    if (nodes_[j].term_valid == 0) worklist_.push_if_absent({j, ElementKind::Node});
  }
  for (std::size_t j = 0; j < edges_.size(); ++j) {
    if (edges_[j].term_valid == 0) worklist_.push_if_absent({j, ElementKind::Edge});
  }
}

template <class Pattern>
Status PathInference::type_part(const ElementData& element, const Pattern& pattern,
                                StepValues& step, const CreationLines& lines) {
  // Runs until settle_record sets type_valid to 1. A missing type schema confirms at once, since
  // nothing constrains the type; a present one yields a candidate built under the current
  // bindings.
  if (element.type_valid != 0) return {};
  step.type_verdict = Verdict::Confirmed;
  if (pattern.type_schema) {
    step.type =
        KORVALE_TRY(graph_.type_schema_to_type(*pattern.type_schema, layer_), lines.type_schema);
  }
  return {};
}

template <class Pattern>
Status PathInference::term_part(const ElementData& element, const Pattern& pattern,
                                StepValues& step, const CreationLines& lines) {
  if (element.term_valid != 0) return {};
  step.term_verdict = Verdict::Confirmed;
  // No term schema: nothing to check, so the element is confirmed.
  if (!pattern.term_schema) return {};
  // Without a term the schema is built into one. VariableNotFound resets the verdict to None, so
  // the element stays unconfirmed and is retried when a later fit binds the variable.
  if (!element.term) {
    Result<TermPtr> built = graph_.term_schema_to_term(*pattern.term_schema, layer_);
    if (built) {
      step.term = std::move(*built);
    } else if (std::holds_alternative<kind::VariableNotFound>(built.error().kind())) {
      // The schema names a term variable that nothing has bound yet.
      step.term = nullptr;
      step.term_verdict = Verdict::None;
    } else {
      return fail(std::move(built.error()).attach(lines.term_schema));
    }
    return {};
  }
  // With a term, the term is stored so that its type's uid can be tested against the compiled
  // schema. No fit sets term_valid to 0, which validate_records rejects later.
  const Uid uid = KORVALE_PASS(graph_.insert_term(*element.term));
  std::optional<MatchPtr> fit = KORVALE_TRY(
      graph_.check_term_matches(uid, *pattern.term_schema->compiled, layer_), lines.term_check);
  if (!fit) {
    step.term_verdict = Verdict::Refuted;
    return {};
  }
  // The fitting layer holds the schema's new bindings; every later step builds and tests under
  // them.
  layer_ = std::move(*fit);
  requeue_unconfirmed();
  return {};
}

Status PathInference::constant_term(const ElementData& element, StepValues& step,
                                    const char* line) {
  // Asks the constants only when neither the record nor an earlier part gave a term. The type
  // comes from the record, else from the step; insert_type stores it to get the uid that
  // infer_term takes.
  if (element.term || step.term) return {};
  const TypePtr& known = element.type ? element.type : step.type;
  if (!known) return {};
  std::optional<TermPtr> term = KORVALE_TRY(graph_.infer_term(graph_.insert_type(*known)), line);
  if (term) step.term = std::move(*term);
  return {};
}

Status PathInference::bound_node(const NodeData& node, StepValues& step) {
  // A name the layer binds already denotes a stored node, whose stored type and term become the
  // candidates. A node stored without a term (TermNotFound) is not an error.
  if (!node.variable) return {};
  const std::optional<MatchElement> element = layer_->get(*node.variable);
  if (!element) return {};
  const Uid uid = KORVALE_TRY(
      element->as_node(*node.variable, "create path - node data inference - node already matched"),
      "graph - create path [src/graph/create:137]");
  step.type = KORVALE_TRY(graph_.type_from_uid(uid), "graph - create path [src/graph/create:142]");
  Result<TermPtr> term = graph_.term_from_uid(uid);
  if (term) {
    step.term = std::move(*term);
  } else if (!is_kind_term_not_found(term.error())) {
    return fail(std::move(term.error()).attach("graph - create path [src/graph/create:149]"));
  }
  return {};
}

Status PathInference::bound_edge(const EdgeData& edge, StepValues& step) {
  if (!edge.variable) return {};
  const std::optional<MatchElement> element = layer_->get(*edge.variable);
  if (!element) return {};
  const char* context = "create path - edge data inference - edge already matched";
  const EdgeUid key = KORVALE_TRY(element->as_edge(*edge.variable, context),
                                  "graph - create path [src/graph/create:519]");
  // The edge's type uid comes from EdgeToTypeIndex, and its term is stored under that type. Unlike
  // a node's, a missing term is reported.
  const std::optional<Uid> type_uid = graph_.edge_to_type_index.get(key);
  if (!type_uid) {
    return fail(kind::IndexCorruption{
        "Edge exists in EdgeIndex without corresponding entry at EdgeToTypeIndex.", context});
  }
  step.type =
      KORVALE_TRY(graph_.type_from_uid(*type_uid), "graph - create path [src/graph/create:529]");
  step.term =
      KORVALE_TRY(graph_.term_from_uid(*type_uid), "graph - create path [src/graph/create:534]");
  return {};
}

// The node is the end of an edge that points at it, the start otherwise.
// Callers refuse Any first.
bool node_is_end(const EdgeData& edge, bool edge_on_left) {
  // Forward edge between n0 and n1: n1 sees the edge on its left, so it is the end and n0 the
  // start. Backward swaps them, making n0 the end.
  return edge.direction == CompiledDirection::Backward ? !edge_on_left : edge_on_left;
}

Status PathInference::from_adjacent_edge(const NodeData& node, const EdgeData& edge,
                                         const NodeData& other, bool edge_on_left,
                                         StepValues& step) {
  // The arrow's codomain types the end and its domain the start. For a forward edge of type Nat ->
  // Bool, the left node gets Nat and the right node gets Bool.
  if (!node.type && !step.type && edge.type) {
    const Arrow* arrow = edge.type->as_arrow();
    if (arrow == nullptr) return fail(kind::InvalidType{"edge must have an arrow type"});
    if (edge.direction == CompiledDirection::Any) return any_direction();
    const bool at_end = node_is_end(edge, edge_on_left);
    step.type = at_end ? arrow->codomain : arrow->domain;
  }
  // The end's term is the edge's term applied to the start's, e.g. (even zero). The start's term
  // is recovered only when the end's term applies exactly this edge term, by taking its argument.
  if (!node.term && !step.term && edge.term && other.term) {
    if (edge.direction == CompiledDirection::Any) return any_direction();
    if (node_is_end(edge, edge_on_left)) {
      // The node the edge points at holds the edge applied to the other end.
      step.term = KORVALE_TRY(Term::apply(edge.term, other.term),
                              edge_on_left ? "graph - create path [src/graph/create:348]"
                                           : "graph - create path [src/graph/create:432]");
    } else if (const Application* application = other.term->as_application();
               application != nullptr && *application->function() == *edge.term) {
      step.term = application->argument();
    }
  }
  return {};
}

// Parts run in a fixed order, and later parts fill only what is still empty, so earlier sources
// win. The order is: bound node, type schema, term schema, constants, left neighbour, right
// neighbour.
Status PathInference::node_step(std::size_t i) {
  NodeData* node = KORVALE_PASS(position(nodes_, i, "create path - node data inference"));
  const NodePattern* pattern = KORVALE_PASS(
      position(pattern_.nodes, i, "create path - node data inference - match pattern"));
  StepValues step;
  KORVALE_PASS_STATUS(bound_node(*node, step));
  KORVALE_PASS_STATUS(type_part(*node, *pattern, step, kNodeLines));
  KORVALE_PASS_STATUS(term_part(*node, *pattern, step, kNodeLines));
  KORVALE_PASS_STATUS(constant_term(*node, step, "graph - create path [src/graph/create:286]"));
  if (i > 0) {
    const EdgeData* left_edge =
        KORVALE_PASS(position(edges_, i - 1, "create path - node data inference - left edge"));
    const NodeData* left_node =
        KORVALE_PASS(position(nodes_, i - 1, "create path - node data inference - left node"));
    KORVALE_PASS_STATUS(from_adjacent_edge(*node, *left_edge, *left_node, true, step));
  }
  const bool has_right = i + 1 < nodes_.size();
  if (has_right) {
    const EdgeData* right_edge =
        KORVALE_PASS(position(edges_, i, "create path - node data inference - right edge"));
    const NodeData* right_node =
        KORVALE_PASS(position(nodes_, i + 1, "create path - node data inference - right node"));
    KORVALE_PASS_STATUS(from_adjacent_edge(*node, *right_edge, *right_node, false, step));
  }

  NodeData* record =
      KORVALE_PASS(position(nodes_, i, "create path - node data inference - mutating node data"));
  bool changed = false;
  if (!record->type && step.type) {
    record->type = std::move(step.type);
    changed = true;
  }
  if (!record->term && step.term) {
    record->term = std::move(step.term);
    changed = true;
  }
  if (settle_record(*record, step)) changed = true;
  // With no change nothing is queued, which lets run end. Otherwise the edge and the node on each
  // side are queued, so what this step learnt reaches them.
  if (!changed) return {};
  if (i > 0) {
    worklist_.push_if_absent({i - 1, ElementKind::Edge});
    worklist_.push_if_absent({i - 1, ElementKind::Node});
  }
  if (has_right) {
    worklist_.push_if_absent({i, ElementKind::Edge});
    worklist_.push_if_absent({i + 1, ElementKind::Node});
  }
  return {};
}

// Picks the start and the end node of an edge by its direction.
struct Ends {
  const NodeData* start;
  const NodeData* end;
};
// A backward edge runs from the right node to the left one.
Ends ends_of(const EdgeData& edge, const NodeData& left, const NodeData& right) {
  if (edge.direction == CompiledDirection::Backward) return {&right, &left};
  return {&left, &right};
}

// Needs both node types and builds start -> end. The arrow becomes the candidate when the edge has
// no type yet; otherwise a different arrow is an InvalidType report.
Status PathInference::type_from_nodes(const EdgeData& edge, const NodeData& left,
                                      const NodeData& right, StepValues& step) {
  if (!left.type || !right.type) return {};
  if (edge.direction == CompiledDirection::Any) return any_direction();
  const Ends ends = ends_of(edge, left, right);
  TypePtr arrow = Type::arrow(ends.start->type, ends.end->type);
  if (!edge.type && !step.type) {
    step.type = std::move(arrow);
    return {};
  }
  if (!(*arrow == *(edge.type ? edge.type : step.type))) {
    return fail(
        kind::InvalidType{"inferred type of an edge does not match the actual type of the edge"});
  }
  return {};
}

// The reverse of from_adjacent_edge: when the end holds (even zero) and the start holds zero, the
// edge's term is even. Anything else leaves the edge without a candidate.
Status PathInference::term_from_nodes(const EdgeData& edge, const NodeData& left,
                                      const NodeData& right, StepValues& step) {
  if (edge.term || step.term || !left.term || !right.term) return {};
  if (edge.direction == CompiledDirection::Any) return any_direction();
  // The end node holds the edge's term applied to the start node's term.
  const Ends ends = ends_of(edge, left, right);
  const Application* application = ends.end->term->as_application();
  if (application != nullptr && *application->argument() == *ends.start->term) {
    step.term = application->function();
  }
  return {};
}

// Parts run in a fixed order, and later parts fill only what is still empty: bound edge, type
// schema, term schema, types of its ends, terms of its ends, constants.
Status PathInference::edge_step(std::size_t i) {
  EdgeData* edge = KORVALE_PASS(position(edges_, i, "create path - edge data inference"));
  const EdgePattern* pattern = KORVALE_PASS(
      position(pattern_.edges, i, "create path - edge data inference - match pattern"));
  const NodeData* left =
      KORVALE_PASS(position(nodes_, i, "create path - edge data inference - left node"));
  const NodeData* right =
      KORVALE_PASS(position(nodes_, i + 1, "create path - edge data inference - right node"));
  StepValues step;
  KORVALE_PASS_STATUS(bound_edge(*edge, step));
  KORVALE_PASS_STATUS(type_part(*edge, *pattern, step, kEdgeLines));
  KORVALE_PASS_STATUS(term_part(*edge, *pattern, step, kEdgeLines));
  KORVALE_PASS_STATUS(type_from_nodes(*edge, *left, *right, step));
  KORVALE_PASS_STATUS(term_from_nodes(*edge, *left, *right, step));
  KORVALE_PASS_STATUS(constant_term(*edge, step, "graph - create node [src/graph/create:705]"));

  EdgeData* record =
      KORVALE_PASS(position(edges_, i, "create path - edge data inference - mutating edge data"));
  // An edge still missing its type or term counts as changed, found or not.
  bool changed = !record->type || !record->term;
  if (!record->type) record->type = std::move(step.type);
  if (!record->term) record->term = std::move(step.term);
  if (settle_record(*record, step)) changed = true;
  // Both end nodes are queued again, since the edge's type or term may now give them theirs.
  if (changed) {
    worklist_.push_if_absent({i, ElementKind::Node});
    worklist_.push_if_absent({i + 1, ElementKind::Node});
  }
  return {};
}

}  // namespace

// Runs one inference over the row's records. It returns the final layer, which may hold bindings
// that term schemas added.
Result<MatchPtr> infer_path_data(Graph& graph, const PathPattern& pattern, NodeList& nodes,
                                 EdgeList& edges, MatchPtr layer) {
  return PathInference(graph, pattern, nodes, edges, std::move(layer)).run();
}

}  // namespace korvale
