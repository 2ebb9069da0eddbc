#pragma once
// A scene handle that closes itself, over a document built in memory.

#include <memory>
#include <optional>

#include "orvalinth.h"
#include "scene.hpp"

namespace capi_test {

struct SceneCloser {
  void operator()(OrvalinthScene* scene) const { orvalinth_close(scene); }
};
using SceneHandle = std::unique_ptr<OrvalinthScene, SceneCloser>;

inline SceneHandle scene_from(orvalinth::CadDocument document) {
  return SceneHandle(orvalinth_capi::scene_of(std::move(document), *orvalinth::Convention::preset(0), std::nullopt));
}

}  // namespace capi_test
