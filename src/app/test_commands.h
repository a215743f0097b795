#pragma once
// Own commands that only builds with test hooks carry, for the end-to-end tests.
#include <map>
#include <string>

#include "bridge/runtime.h"

namespace kalvoren::app {

// "test_channel" { onEvent, messages: [{ "json": size } | { "bytes": size }] }: answers null, then
// sends the messages from a worker thread (JSON strings whose text is `size` bytes long, and raw
// bytes 0, 1, 2, ... of `size` bytes) and releases the channel.
// "test_evaluate" { function, count }: answers null, then evaluates `window[function](i)` for
// i = 0 .. count - 1 from a worker thread.
std::map<std::string, bridge::OwnCommand, std::less<>> test_commands();

}  // namespace kalvoren::app
