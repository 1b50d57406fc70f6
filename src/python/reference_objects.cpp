/*
 * Turns a match element into a new Python reference object. The constructor looks up the records
 * of the four classes once, and each call picks a record by the element's alternative. It then
 * hands that record a reference that holds the graph, through new_instance, which leaves the
 * result out of pybind11's registry.
 */
#include "python/reference_objects.hpp"

#include <type_traits>

#include "python/value_instances.hpp"
#include "query/reference.hpp"

namespace korvale::python {

ReferenceMaker::ReferenceMaker()
    : edge_(record_of<EdgeRef>()),
      node_(record_of<NodeRef>()),
      term_(record_of<TermRef>()),
      type_(record_of<TypeRef>()) {}

py::object ReferenceMaker::operator()(const GraphPtr& graph, const MatchElement& element) const {
  return std::visit(
      [&](const auto& bound) -> py::object {
        using Bound = std::decay_t<decltype(bound)>;
        if constexpr (std::is_same_v<Bound, MatchElement::Edge>) {
          return new_instance(edge_, EdgeRef{graph, bound.uid});
        } else if constexpr (std::is_same_v<Bound, MatchElement::Node>) {
          return new_instance(node_, NodeRef{graph, bound.uid});
        } else if constexpr (std::is_same_v<Bound, MatchElement::Term>) {
          return new_instance(term_, TermRef{graph, bound.uid});
        } else {
          // Any alternative other than Edge, Node and Term becomes a Type.
          return new_instance(type_, TypeRef{graph, bound.uid});
        }
      },
      element.value());
}

}  // namespace korvale::python
