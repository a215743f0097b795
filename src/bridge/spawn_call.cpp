/*
 * Runs the work on the pool and folds its three endings, a returned result, a standard exception
 * and any other throw, into one CommandResult that answers the call.
 */
#include <exception>

#include "bridge/runtime.h"

namespace kalvoren::bridge {

void spawn_call(Runtime& runtime, Resolver resolve,
                std::function<CommandResult(std::stop_token)> work) {
  runtime.spawn([resolve = std::move(resolve), work = std::move(work)](std::stop_token stop) {
    CommandResult result;
    try {
      result = work(stop);
    } catch (const std::exception& error) {
      result = std::unexpected("the command failed: " + std::string(error.what()));
    } catch (...) {
      result = std::unexpected(std::string("the command failed"));
    }
    // Outside the try block, so an exception from the resolver itself is not caught here and
    // turned into a second answer.
    resolve(std::move(result));
  });
}

}  // namespace kalvoren::bridge
