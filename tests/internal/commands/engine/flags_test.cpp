#include "internal/commands/engine/flags.h"

#include <gtest/gtest.h>

#include "internal/dynconf/valid_properties.h"

namespace kivo::engine {
namespace {

// The keys a configuration file may hold are a fixed list in dynconf, which cannot see the engine
// commands: a flag added to the shared set must be added there too, or a file giving it is refused.
TEST(EngineCommonFlags, EveryFlagIsAKeyOfAConfigurationFile) {
  for (cli::Flag* f : EngineCommonFlags().Flags()) {
    EXPECT_TRUE(dynconf::IsValidConfigFilePropertyName(f->Name)) << f->Name;
  }
  EXPECT_FALSE(dynconf::IsValidConfigFilePropertyName("rowz"));
}

}  // namespace
}  // namespace kivo::engine
