// The one place that chooses the engine backend. Only a program's entry includes it.
#pragma once
#include <memory>

#include "engine/backend.h"  // the interface only, so the entry can own what the factory returns

std::unique_ptr<ICefEngineBackend> CreateEngineBackend();
