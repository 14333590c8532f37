#pragma once

#include <optional>
#include <string>

namespace kivpy {

enum class AutocommitFormat { Json, Binary };

// The autocommit settings of a Session, present only when autocommit is on.
struct AutocommitConfig {
  std::string path;
  AutocommitFormat format = AutocommitFormat::Json;
};

// What a Session instance owns.
struct SessionState {
  std::optional<AutocommitConfig> autocommit;
};

}  // namespace kivpy
