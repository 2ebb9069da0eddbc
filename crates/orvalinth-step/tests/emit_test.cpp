// The Part 21 emitter: records checked against a schema, numbering, reals, strings, complex
// instances and the file around them.

#include "orvalinth_step/emit.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "orvalinth/format.hpp"
#include "orvalinth_step/registry.hpp"

namespace {

using orvalinth_step::emit::Emitter;
using orvalinth_step::emit::Id;
using orvalinth_step::emit::Named;
using orvalinth_step::emit::Part;
using orvalinth_step::emit::Val;

// The emitters are given a reference to the model, and the pointer returned here is gone at the
// end of that statement. The static copy keeps the model alive for the whole run and loads the
// schema once.
std::shared_ptr<const orvalinth_express::model::Model> emit_test_ap203() {
  static const auto model = orvalinth_step::registry::SchemaRegistry::builtin().get("config_control_design");
  return model;
}

std::string emit_test_message(const orvalinth_step::emit::EmitError& e) { return e.message(); }

TEST(Emitter, NumbersDenselyAndARefusalTakesNoNumber) {
  Emitter e(*emit_test_ap203(), "CONFIG_CONTROL_DESIGN");
  auto a = e.add("cartesian_point", {{"name", Val::str("")}, {"coordinates", Val::reals(std::vector{1.0, 0.0, -2.5})}});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->n, 1u);
  // The record lacks coordinates, so it is refused before a number is taken, and the next good one
  // becomes #2, not #3.
  auto bad = e.add("cartesian_point", {{"name", Val::str("")}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(emit_test_message(bad.error()), "cartesian_point.coordinates is not OPTIONAL and was not given");
  // Entity and attribute names match in any case, and the keyword is written in capitals whatever
  // the caller's spelling.
  auto b = e.add("CARTESIAN_point", {{"NAME", Val::str("")}, {"coordinates", Val::reals(std::vector{0.0})}});
  ASSERT_TRUE(b);
  EXPECT_EQ(b->n, 2u);
  EXPECT_EQ(b->display(), "#2");
  EXPECT_EQ(e.data(), "#1=CARTESIAN_POINT('',(1.,0.,-2.5));\n#2=CARTESIAN_POINT('',(0.));\n");
}

TEST(Emitter, RefusalsNameTheEntityAsGivenAndTheAttributeAsTheSchemaSpellsIt) {
  Emitter e(*emit_test_ap203(), "X");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string entity;
    std::vector<Named> values;
    std::string message;
  };
  // The third case gives name and NAME, which are the same attribute, and the message uses the
  // schema's spelling. In the fourth the NaN sits inside a list, so list elements are checked as
  // well as single reals.
  const std::vector<Case> cases = {
      {"no_such_thing", {}, "the schema has no entity no_such_thing"},
      {"cartesian_point", {{"colour", Val::str("")}}, "cartesian_point has no attribute colour"},
      {"cartesian_point", {{"name", Val::str("")}, {"NAME", Val::str("")}}, "cartesian_point.name was given twice"},
      {"cartesian_point",
       {{"name", Val::str("")}, {"coordinates", Val::reals(std::vector{1.0, nan})}},
       "cartesian_point.coordinates is NaN, which Part 21 cannot express"},
      {"circle",
       {{"name", Val::str("")}, {"position", Val::ref(Id{1})}, {"radius", Val::real(inf)}},
       "circle.radius is inf, which Part 21 cannot express"},
      {"circle",
       {{"name", Val::str("")}, {"position", Val::ref(Id{1})}, {"radius", Val::real(-inf)}},
       "circle.radius is -inf, which Part 21 cannot express"},
  };
  for (const Case& c : cases) {
    auto r = e.add(c.entity, c.values);
    ASSERT_FALSE(r) << c.entity;
    EXPECT_EQ(emit_test_message(r.error()), c.message);
  }
  // Six refusals in a row have neither moved the counter nor left a partial record in the data.
  EXPECT_EQ(e.next(), 1u);
  EXPECT_EQ(e.data(), "");
}

TEST(Emitter, OptionalAttributesLeftOutAreDollarsAndValueKindsAreWrittenAsGiven) {
  Emitter e(*emit_test_ap203(), "X");
  // axis2_placement_3d's axis and ref_direction are OPTIONAL.
  auto r = e.add("axis2_placement_3d", {{"name", Val::str("")}, {"location", Val::ref(Id{7})}});
  ASSERT_TRUE(r) << emit_test_message(r.error());
  // There is no #7 in this emitter: references are written as given, without a check that the
  // target exists.
  EXPECT_EQ(e.data(), "#1=AXIS2_PLACEMENT_3D('',#7,$,$);\n");
  // The type name of a typed value is put in capitals like an entity keyword, so both spellings of
  // parameter_value come out alike.
  auto t = e.add("trimmed_curve", {{"name", Val::str("")},
                                   {"basis_curve", Val::ref(Id{12})},
                                   {"trim_1", Val::list({Val::typed("parameter_value", Val::real(0.0))})},
                                   {"trim_2", Val::list({Val::typed("PARAMETER_VALUE", Val::real(1.5707963267948966))})},
                                   {"sense_agreement", Val::logical(true)},
                                   {"master_representation", Val::enumeration("parameter")}});
  ASSERT_TRUE(t);
  EXPECT_EQ(e.data().substr(e.data().find("#2=")),
            "#2=TRIMMED_CURVE('',#12,(PARAMETER_VALUE(0.)),(PARAMETER_VALUE(1.5707963267948966)),.T.,.PARAMETER.);\n");
  // A derived value is written as *, which is different from leaving the attribute out. An
  // enumeration F gives .F., the same text as a false logical.
  auto o = e.add("oriented_edge", {{"name", Val::str("")},
                                   {"edge_start", Val::derived()},
                                   {"edge_end", Val::derived()},
                                   {"edge_element", Val::ref(Id{3})},
                                   {"orientation", Val::enumeration("F")}});
  ASSERT_TRUE(o);
  EXPECT_NE(e.data().find("#3=ORIENTED_EDGE('',*,*,#3,.F.);\n"), std::string::npos);
  // An empty list is a value, written as () and not as $.
  auto l = e.add("edge_loop", {{"name", Val::str("")}, {"edge_list", Val::list({})}});
  ASSERT_TRUE(l);
  EXPECT_NE(e.data().find("#4=EDGE_LOOP('',());\n"), std::string::npos);
  // An explicit null counts as given, so control_points_list becomes $ instead of being refused as
  // missing. Only the logical has just two states; the unknown .U. is passed as an enumeration.
  auto n = e.add("b_spline_curve_with_knots",
                 {{"name", Val::str("")}, {"degree", Val::integer(-3)}, {"control_points_list", Val::null()},
                  {"curve_form", Val::enumeration("unspecified")}, {"closed_curve", Val::enumeration("U")},
                  {"self_intersect", Val::logical(false)}, {"knot_multiplicities", Val::list({})},
                  {"knots", Val::list({})}, {"knot_spec", Val::enumeration("unspecified")}});
  ASSERT_TRUE(n);
  EXPECT_NE(e.data().find("#5=B_SPLINE_CURVE_WITH_KNOTS('',-3,$,.UNSPECIFIED.,.U.,.F.,(),(),.UNSPECIFIED.);\n"),
            std::string::npos);
}

TEST(Emitter, RealsInPart21Form) {
  // Positional notation runs from 1e-4 up to, but not including, 1e16, and outside it an exponent
  // is used. A decimal point is always present, even in a bare mantissa such as 1.E-5, and
  // negative zero keeps its sign.
  const std::vector<std::pair<double, std::string>> cases = {
      {1e-4, "0.0001"}, {1e-5, "1.E-5"},   {1e16, "1.E16"}, {123456.0, "123456."}, {0.1, "0.1"},
      {-0.0, "-0."},    {0.0, "0."},       {1.0, "1."},     {0.25, "0.25"},        {1.5e16, "1.5E16"},
      {2.5e-7, "2.5E-7"}, {-3.0, "-3."},   {1.5707963267948966, "1.5707963267948966"}};
  for (const auto& [x, text] : cases) EXPECT_EQ(orvalinth_step::emit::real_text(x), text) << x;
}

// The reals are laid out straight from their shortest digits: the same text as the general
// debug form rewritten (a bare point for ".0", "E" and a point in the mantissa), on numbers of
// every magnitude and the edges of the positional range.
TEST(Emitter, RealsAgreeWithTheRewrittenDebugForm) {
  // Slow reference for real_text, working on the text of the debug form. For 1e-5 the mantissa 1
  // has no point, so it becomes 1. and the result is 1.E-5.
  const auto rewritten = [](double x) {
    std::string s = orvalinth::debug(x);
    const std::size_t e = s.find('e');
    if (e != std::string::npos) {
      std::string out = s.substr(0, e);
      if (out.find('.') == std::string::npos) out += '.';
      return out + 'E' + s.substr(e + 1);
    }
    // Dropping the last character of 1.0 leaves 1. with its point, while 0.25 passes through
    // unchanged.
    if (s.size() >= 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.pop_back();
    else if (s.find('.') == std::string::npos) s += '.';
    return s;
  };
  // nextafter gives the closest double below each end of the positional range, so both notations
  // are tried right at the switch. The list also holds the smallest subnormal and the largest
  // finite double.
  std::vector<double> xs = {1e-4, std::nextafter(1e-4, 0.0), 1e16, std::nextafter(1e16, 0.0), 5e-324,
                            1.7976931348623157e308, 123456789012345678.0, 0.5, 100.0, -1e-300};
  // The seed is fixed and unsigned arithmetic wraps, so each run tests the same numbers and a
  // failure can be repeated.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 20000; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // Reading the raw bits as a double spreads the samples over all exponents; the patterns that
    // are infinite or NaN are dropped, since Part 21 has no text for them.
    const double x = std::bit_cast<double>(state);
    if (std::isfinite(x)) xs.push_back(x);
    // Random bits rarely land in the positional range, so this adds values there: the top 24 bits
    // divided by 1024 give 0 to just under 16384 in steps of 1/1024.
    xs.push_back(static_cast<double>(static_cast<std::int64_t>(state >> 40)) / 1024.0);
  }
  // ASSERT stops at the first mismatch instead of reporting thousands of them.
  for (const double x : xs) ASSERT_EQ(orvalinth_step::emit::real_text(x), rewritten(x)) << x;
}

TEST(Emitter, StringsQuotedWithDoubledApostrophesAndBackslashesAndHexGroups) {
  // Neighbouring characters that need escaping share one group, as 00E900E8 shows, and a tab is
  // escaped like a non-ASCII letter. Characters beyond U+FFFF become a surrogate pair, so U+1F600
  // gives D83DDE00. When adding a case, note that a C++ hex escape swallows any hex digits that
  // follow it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "''"},
      {"it's", "'it''s'"},
      {"a\\b", "'a\\\\b'"},
      {"caf\xC3\xA9", "'caf\\X2\\00E9\\X0\\'"},
      {"\xC3\xA9\xC3\xA8x", "'\\X2\\00E900E8\\X0\\x'"},
      {"a\tb", "'a\\X2\\0009\\X0\\b'"},
      {"\xF0\x9F\x98\x80", "'\\X2\\D83DDE00\\X0\\'"},
      {"Bo\xC3\xAEte 'A' \\ x", "'Bo\\X2\\00EE\\X0\\te ''A'' \\\\ x'"},
      // A byte that starts no UTF-8 character is the replacement character, never read past.
      {"\xC3", "'\\X2\\FFFD\\X0\\'"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(orvalinth_step::emit::quoted(text), expected);
}

TEST(Emitter, ComplexInstancesAreSortedPartsOfTheirOwnAttributes) {
  Emitter e(*emit_test_ap203(), "X");
  // The parts are passed out of order on purpose; the record lists them alphabetically. Parts
  // without values still appear, with empty parentheses.
  const std::vector<Part> parts = {
      {"representation_item", {{"name", Val::str("")}}}, {"bounded_curve", {}}, {"curve", {}}};
  auto r = e.add_complex(parts);
  ASSERT_TRUE(r);
  EXPECT_EQ(e.data(), "#1=(BOUNDED_CURVE()CURVE()REPRESENTATION_ITEM(''));\n");

  auto empty = e.add_complex(std::vector<Part>{});
  ASSERT_FALSE(empty);
  EXPECT_EQ(emit_test_message(empty.error()), "a complex instance must have at least one part");
  // The two spellings name one entity, so the duplicate is found after case is folded, and the
  // message shows the capitals.
  auto twice = e.add_complex(std::vector<Part>{{"curve", {}}, {"CURVE", {}}});
  ASSERT_FALSE(twice);
  EXPECT_EQ(emit_test_message(twice.error()), "CURVE appears twice in one complex instance");
  // "name" belongs to representation_item, not to curve itself.
  auto inherited = e.add_complex(std::vector<Part>{{"curve", {{"name", Val::str("")}}}});
  ASSERT_FALSE(inherited);
  EXPECT_EQ(emit_test_message(inherited.error()), "curve has no attribute name");
  // The empty, duplicate and inherited-attribute refusals took no numbers, so only the first
  // instance counts.
  EXPECT_EQ(e.next(), 2u);
}

TEST(Emitter, FileHeaderAndTrailer) {
  Emitter empty(*emit_test_ap203(), "AUTOMOTIVE_DESIGN");
  // finish() is called on an rvalue, so the emitter is used up by it. The time is passed in
  // seconds to keep the FILE_NAME line fixed, and an emitter without records still gives a
  // complete file with an empty DATA section.
  EXPECT_EQ(std::move(empty).finish("a solid brep written by orvalinth", "body.stp", 1772355907),
            "ISO-10303-21;\n"
            "HEADER;\n"
            "FILE_DESCRIPTION(('a solid brep written by orvalinth'),'2;1');\n"
            "FILE_NAME('body.stp','2026-03-01T09:05:07',(''),(''),'orvalinth 0.8.0','orvalinth 0.8.0','');\n"
            "FILE_SCHEMA(('AUTOMOTIVE_DESIGN'));\n"
            "ENDSEC;\n"
            "DATA;\n"
            "ENDSEC;\n"
            "END-ISO-10303-21;\n");
  Emitter one(*emit_test_ap203(), " automotive_design ");
  ASSERT_TRUE(one.add("cartesian_point", {{"name", Val::str("")}, {"coordinates", Val::reals(std::vector{1.0})}}));
  // No time is given here, so the comparison starts at FILE_SCHEMA, after the line that carries
  // the stamp. The schema name is written exactly as given, with its spaces and lower case.
  const std::string text = std::move(one).finish("d", "f");
  EXPECT_NE(text.find("FILE_SCHEMA((' automotive_design '));\nENDSEC;\nDATA;\n#1=CARTESIAN_POINT('',(1.));\nENDSEC;\n"),
            std::string::npos);
}

TEST(Emitter, TimeStampsFromWholeSeconds) {
  using orvalinth_step::emit::time_stamp;
  // Negative seconds are held at the 1970 start. The year 2000 has a 29 February but 2100 does
  // not, so one second after 2100-02-28T23:59:59 is 1 March. Years past 9999 simply take a fifth
  // digit.
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "1970-01-01T00:00:00"},          {-5, "1970-01-01T00:00:00"},
      {951782400, "2000-02-29T00:00:00"},  {1772355907, "2026-03-01T09:05:07"},
      {4107542399, "2100-02-28T23:59:59"}, {4107542400, "2100-03-01T00:00:00"},
      {253402300799, "9999-12-31T23:59:59"}, {253402300800, "10000-01-01T00:00:00"}};
  for (const auto& [s, text] : cases) EXPECT_EQ(time_stamp(s), text) << s;
}

}  // namespace
