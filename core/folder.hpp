#pragma once
// The top-level folder of the cortex that a note lives in, written as its lowercase name.
#include <string_view>

#include "core/json.hpp"

namespace plasketon_core::folder {

enum class Folder { memory, decisions, facts, assets, user };

constexpr auto json_record(json::tag<Folder>) {
  return json::enumeration<Folder>({{"memory", Folder::memory},
                                    {"decisions", Folder::decisions},
                                    {"facts", Folder::facts},
                                    {"assets", Folder::assets},
                                    {"user", Folder::user}});
}

}  // namespace plasketon_core::folder
