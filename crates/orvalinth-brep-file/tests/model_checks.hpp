#pragma once
// Reading written BRep text back for the writer tests: the model (a failed parse fails the test)
// and how many of its shapes are of one kind.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "orvalinth_brep_file/model.hpp"

namespace brep_file_test {

inline orvalinth_brep_file::Model parsed(const std::string& text) {
  auto model = orvalinth_brep_file::Model::parse(text);
  EXPECT_TRUE(model) << (model ? "" : model.error());
  return model ? std::move(*model) : orvalinth_brep_file::Model{};
}

inline std::size_t count_kind(const orvalinth_brep_file::Model& m, orvalinth_brep_file::shape::Kind kind) {
  std::size_t n = 0;
  for (const auto& s : m.shapes) n += s.kind == kind;
  return n;
}

}  // namespace brep_file_test
