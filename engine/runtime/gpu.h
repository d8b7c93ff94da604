// Lookup of the optional GPU module libkorvane_cuda.
#pragma once

namespace kr {

// Opens the GPU module: first in the engine library's own directory, then by name through the
// library search path, binding every symbol at once. Returns the first library in which
// `symbol` is found together with that symbol's address, or null when none has it. Libraries
// opened here are never closed. Each entry-point group runs this once, under its own guard.
void* gpu_find_symbol(const char* symbol) noexcept;

}  // namespace kr
