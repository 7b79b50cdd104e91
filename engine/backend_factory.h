// The one place that chooses the engine backend. Only a program's entry includes it.
#pragma once
#include <memory>

class ICefEngineBackend;
std::unique_ptr<ICefEngineBackend> CreateEngineBackend();
