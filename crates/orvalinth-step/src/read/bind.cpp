// Binding a parsed store to one EXPRESS schema of a registry.

#include <algorithm>
#include <cstdint>

#include "orvalinth/text.hpp"
#include "orvalinth_express/model.hpp"
#include "orvalinth_step/model.hpp"
#include "orvalinth_step/registry.hpp"

namespace orvalinth_step::model {

// Short entity names and the full names they stand for. bind compares them without regard to case
// and takes the first match.
const ShortName short_names[56] = {
    {"FBSR", "FACETED_BREP_SHAPE_REPRESENTATION"},
    {"ABSR", "ADVANCED_BREP_SHAPE_REPRESENTATION"},
    {"GBSSR", "GEOMETRICALLY_BOUNDED_SURFACE_SHAPE_REPRESENTATION"},
    {"SHPRPR", "SHAPE_REPRESENTATION"},
    {"SHDFRP", "SHAPE_DEFINITION_REPRESENTATION"},
    {"SHRPRL", "SHAPE_REPRESENTATION_RELATIONSHIP"},
    {"PRDDFN", "PRODUCT_DEFINITION"},
    {"PRDFSH", "PRODUCT_DEFINITION_SHAPE"},
    {"PDFWSS", "PRODUCT_DEFINITION_FORMATION_WITH_SPECIFIED_SOURCE"},
    {"PRDCT", "PRODUCT"},
    {"PRDCTG", "PRODUCT_CATEGORY"},
    {"PRPC", "PRODUCT_RELATED_PRODUCT_CATEGORY"},
    {"MCHCNT", "MECHANICAL_CONTEXT"},
    {"DSGCNT", "DESIGN_CONTEXT"},
    {"APPCNT", "APPLICATION_CONTEXT"},
    {"APPRDF", "APPLICATION_PROTOCOL_DEFINITION"},
    {"FCTBR", "FACETED_BREP"},
    {"MNSLBR", "MANIFOLD_SOLID_BREP"},
    {"CLSSHL", "CLOSED_SHELL"},
    {"OPNSHL", "OPEN_SHELL"},
    {"SBSM", "SHELL_BASED_SURFACE_MODEL"},
    {"FCSRF", "FACE_SURFACE"},
    {"ADVFC", "ADVANCED_FACE"},
    {"FCOTBN", "FACE_OUTER_BOUND"},
    {"NMDUNT", "NAMED_UNIT"},
    {"PLANUN", "PLANE_ANGLE_UNIT"},
    {"LMWU", "LENGTH_MEASURE_WITH_UNIT"},
    {"SAMWU", "SOLID_ANGLE_MEASURE_WITH_UNIT"},
    {"FCBND", "FACE_BOUND"},
    {"PLYLP", "POLY_LOOP"},
    {"EDGLP", "EDGE_LOOP"},
    {"ORNEDG", "ORIENTED_EDGE"},
    {"EDGCRV", "EDGE_CURVE"},
    {"VRTPNT", "VERTEX_POINT"},
    {"CRTPNT", "CARTESIAN_POINT"},
    {"DRCTN", "DIRECTION"},
    {"A2PL3D", "AXIS2_PLACEMENT_3D"},
    {"A2PL2D", "AXIS2_PLACEMENT_2D"},
    {"A1PLCM", "AXIS1_PLACEMENT"},
    {"TRMCRV", "TRIMMED_CURVE"},
    {"CMPCRV", "COMPOSITE_CURVE"},
    {"CMCRSG", "COMPOSITE_CURVE_SEGMENT"},
    {"BSCWK", "B_SPLINE_CURVE_WITH_KNOTS"},
    {"BSSWK", "B_SPLINE_SURFACE_WITH_KNOTS"},
    {"RCTRSR", "RECTANGULAR_TRIMMED_SURFACE"},
    {"CYLSRF", "CYLINDRICAL_SURFACE"},
    {"CNCSRF", "CONICAL_SURFACE"},
    {"SPHSRF", "SPHERICAL_SURFACE"},
    {"TRDSRF", "TOROIDAL_SURFACE"},
    {"GMTST", "GEOMETRIC_SET"},
    {"GMRPCX", "GEOMETRIC_REPRESENTATION_CONTEXT"},
    {"DMNEXP", "DIMENSIONAL_EXPONENTS"},
    {"LNGUNT", "LENGTH_UNIT"},
    {"SLANUN", "SOLID_ANGLE_UNIT"},
    {"PAMWU", "PLANE_ANGLE_MEASURE_WITH_UNIT"},
    {"UMWU", "UNCERTAINTY_MEASURE_WITH_UNIT"},
};

// Picks a schema, first by the names in FILE_SCHEMA and otherwise by how many instances it covers,
// then records it, renames short type names and fills the attribute tables. Each failure returns
// before a member is written, so a failed bind leaves the model as it was.
orvalinth::Result<orvalinth::Unit, Error> StepModel::bind(const registry::SchemaRegistry& registry) {
  using ModelPtr = std::shared_ptr<const Model>;
  const std::vector<std::string> declared = schema_names();

  std::string chosen;
  ModelPtr model;
  if (auto by_name = registry.resolve(declared)) {
    chosen = std::move(by_name->first);
    model = std::move(by_name->second);
  } else {
    // By coverage: the schema whose entities account for most of the file's instances.
    struct Pair {
      std::string_view type;
      std::uint64_t count;
    };
    // The pairs view names held in type_names_, so they must not outlive the renaming further
    // down; this block ends before it.
    std::vector<Pair> pairs;
    std::uint64_t total = 0;
    for (std::size_t s = 0; s < type_list_count(); ++s) {
      // A symbol can exist without instances, as header entry names share type_names_; such
      // symbols say nothing about the schema.
      if (type_list(s).empty()) continue;
      pairs.push_back({type_names_.name(static_cast<Sym>(s)), type_list(s).size()});
      total += type_list(s).size();
    }
    if (pairs.empty()) return orvalinth::unexpected(Error::no_schema(declared));

    // Entries in display-name order (entries() is sorted). Built-in schemas answer from their
    // entity-name tables, so only the chosen one is decoded.
    std::vector<std::shared_ptr<registry::Entry>> usable;
    std::optional<std::size_t> best;
    std::uint64_t best_coverage = 0;
    std::string best_name;
    for (auto& [display, entry] : registry.entries()) {
      if (!entry->loads()) continue;
      std::uint64_t coverage = 0;
      for (const Pair& p : pairs)
        if (entry->has_entity(p.type)) coverage += p.count;
      // The strict comparison leaves a tie with the earlier display name. The first entry that
      // loads becomes the candidate even at zero coverage, and the threshold below decides whether
      // that is enough.
      if (!best || coverage > best_coverage) {
        best = usable.size();
        best_coverage = coverage;
        best_name = display;
      }
      usable.push_back(entry);
    }
    if (!best) return orvalinth::unexpected(Error::no_schema(declared));

    // Instances whose type no registered schema knows are set aside while they are rare (2%).
    std::uint64_t unknown = 0;
    for (const Pair& p : pairs) {
      bool known = std::any_of(usable.begin(), usable.end(),
                               [&](const std::shared_ptr<registry::Entry>& e) { return e->has_entity(p.type); });
      if (!known) unknown += p.count;
    }
    // The allowance is all or nothing. Of 1000 instances, 20 unknown ones are set aside (2000 <=
    // 2000), while with 21 none are and they count against the schema.
    std::uint64_t set_aside = unknown * 100 <= total * 2 ? unknown : 0;
    // The best schema must cover 99% of what remains. With 1000 instances and 20 set aside, 980 *
    // 99 is 97020, so 970 covered instances are refused and 971 pass.
    if (best_coverage * 100 < (total - set_aside) * 99) return orvalinth::unexpected(Error::no_schema(declared));

    model = usable[*best]->model();
    if (!model) return orvalinth::unexpected(Error::no_schema(declared));
    // The name comes from the model itself where it has a schema; the registry's display name is
    // the fallback.
    chosen = model->schema_count() > 0 ? std::string(model->schema_name(0)) : best_name;
  }

  // From here on nothing fails.
  bool declared_match = std::any_of(declared.begin(), declared.end(), [&](const std::string& text) {
    return orvalinth::eq_ignore_ascii_case(registry::schema_name(text), chosen);
  });
  // The note is set only when the bound schema is not among those the file declares, and cleared
  // otherwise, so that binding again leaves no stale note.
  schema_note_ = declared_match ? std::nullopt : std::optional<std::string>(chosen);
  bound_name_ = chosen;
  schema_ = model;

  // Short names (CRTPNT) become their entity names when the first instance fits the entity.
  for (std::size_t s = 0; s < type_list_count(); ++s) {
    if (type_list(s).empty()) continue;
    const std::string& name = type_names_.name(static_cast<Sym>(s));
    // A name the schema already knows is never treated as a short name.
    if (model->entity(0, name)) continue;
    for (const ShortName& sn : short_names) {
      if (!orvalinth::eq_ignore_ascii_case(sn.short_name, name)) continue;
      if (!model->entity(0, sn.entity)) break;
      auto attributes = model->resolved_attributes(0, sn.entity);
      const EntityRecord& first = records_[type_list(s)[0]];
      // A complex record's count is its number of parts, not of attributes, so it cannot confirm
      // the match. If the schema resolves two attributes for CARTESIAN_POINT, a first CRTPNT
      // record with two parameters is renamed and one with three is not. Renaming the symbol
      // changes the type name of all its records at once; rename refuses when the full name is
      // already interned, and the short name then stays.
      if (!first.complex && first.count == attributes.size()) type_names_.rename(static_cast<Sym>(s), sn.entity);
      break;
    }
  }

  // Attribute names per type, resolved once here so that queries never walk the schema.
  attr_names_.assign(type_names_.size(), {});
  // Both tables are indexed by type symbol and must be filled after the renaming, because the
  // schema is asked by name. attr_names_ follows the parameters of a simple record;
  // part_attr_names_ holds the attributes the entity itself declares, which is what one part of a
  // complex record carries.
  part_attr_names_.assign(type_names_.size(), {});
  for (std::size_t s = 0; s < type_list_count(); ++s) {
    if (type_list(s).empty()) continue;
    const std::string& name = type_names_.name(static_cast<Sym>(s));
    for (const auto& resolved : model->resolved_attributes(0, name)) attr_names_[s].push_back(resolved.attribute->name);
    if (const auto* entity = model->entity(0, name))
      for (const auto& a : entity->attributes) part_attr_names_[s].push_back(a.name);
  }
  return orvalinth::Unit{};
}

}  // namespace orvalinth_step::model
