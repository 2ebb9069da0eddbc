#pragma once
// The EXPRESS grammar as a table for the PEG engine (private).

#include "orvalinth_express/parser.hpp"
#include "orvalinth_peg/peg.hpp"

namespace orvalinth_express::parser {

// The grammar, built on first use; safe to call from any thread.
const orvalinth_peg::Grammar& express_grammar();

}  // namespace orvalinth_express::parser
