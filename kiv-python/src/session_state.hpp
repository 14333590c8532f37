#pragma once

#include <optional>
#include <string>

#include "runtime/catalog/session_model_catalog.hpp"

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
  kiv::SessionModelCatalog catalog;
};

}  // namespace kivpy
