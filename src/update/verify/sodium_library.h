#pragma once
// libsodium's one-time initialisation, safe to ask for from any thread.

namespace kalvoren::update {

// Initialises libsodium on the first call; false when it could not be initialised.
bool sodium_ready();

}  // namespace kalvoren::update
