#pragma once
// The progress adapter shared by every export that takes the host's progress callback.

#include <list>
#include <string>
#include <utility>

#include "orvalinth_brep/progress.hpp"
#include "orvalinth_dravelmont.h"

namespace orvalinth_dravelmont_capi {

// Carries kernel progress events to the host's callback. Each phase gets one C text for the whole
// call, so repeated events of a phase hand the same pointer; the texts go when the call returns.
class Reporter {
 public:
  Reporter(OrvalinthDravelmontProgressFn callback, void* user) : callback_(callback), user_(user) {}

  orvalinth_brep::progress::ProgressFn sink() {
    if (callback_ == nullptr) return {};
    return [this](orvalinth_brep::progress::Progress event) {
      const std::string* text = nullptr;
      for (const auto& [phase, c_text] : phases_)
        if (phase == event.phase) text = &c_text;
      if (text == nullptr) {
        std::string copy(event.phase);
        if (copy.find('\0') != std::string::npos) copy = "phase";
        phases_.emplace_back(std::string(event.phase), std::move(copy));
        text = &phases_.back().second;
      }
      callback_(text->c_str(), event.done, event.total, user_);
    };
  }

 private:
  OrvalinthDravelmontProgressFn callback_;
  void* user_;
  // List nodes never move, so the texts handed out stay put while more phases arrive.
  std::list<std::pair<std::string, std::string>> phases_;
};

}  // namespace orvalinth_dravelmont_capi
