// The platform-neutral shell with real worker threads and a main thread of the test's own: calls
// reach the main thread without waiting for workers, the shutdown stops long work and drops what
// the pages held, and nothing reaches a page afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "bridge/channel.h"
#include "bridge/transport.h"
#include "runtime/fake_backend.h"

namespace kalvoren::platform {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kKey = "test-invoke-key";

// A resource that keeps a channel open, as a download keeps its progress channel.
struct ChannelHolder final : bridge::Resource {
  explicit ChannelHolder(bridge::Channel c) : channel(std::move(c)) {}
  bridge::Channel channel;
};

class ShellCoreTest : public ::testing::Test {
 protected:
  ShellCoreTest() : core(BuilderState{}, AppDescriptor{}, std::string(kKey), backend, 2) {
    core.add_window("main");
  }

  // Pumps the test's main thread until `done` holds or ten seconds have passed.
  template <typename Predicate>
  bool pump_until(Predicate done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      backend.pump();
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  base::SchemeRequest ipc_request(std::string_view key) {
    base::SchemeRequest request;
    request.method = "POST";
    request.url = "ipc://localhost/app_info";
    request.window_label = "main";
    request.headers = {{std::string(bridge::kCallbackHeader), "1"},
                       {std::string(bridge::kErrorHeader), "2"},
                       {std::string(bridge::kInvokeKeyHeader), std::string(key)},
                       {"Origin", "app://localhost"},
                       {"Content-Type", "application/json"}};
    return request;
  }

  test::FakeBackend backend;
  ShellCore core;
};

TEST_F(ShellCoreTest, WindowCallsRunOnTheMainThreadWhileEveryWorkerIsBusy) {
  std::atomic<int> busy{0};
  for (int i = 0; i < 2; ++i)
    core.spawn([&](std::stop_token stop) {
      ++busy;
      while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
    });
  ASSERT_TRUE(pump_until([&] { return busy == 2; }));

  std::optional<bridge::WindowResult> result;
  core.window_call("main", bridge::WindowOp::Minimize, [&](bridge::WindowResult r) { result = std::move(r); });
  ASSERT_TRUE(pump_until([&] { return result.has_value(); }));
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ(**result, "done on main");
  EXPECT_EQ(backend.off_main_calls, 0);
  core.shutdown();
}

TEST_F(ShellCoreTest, ShutdownStopsLongTasksAndRefusesLaterWork) {
  std::atomic<bool> started{false}, stopped{false};
  core.spawn([&](std::stop_token stop) {
    started = true;
    while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
    stopped = true;
  });
  ASSERT_TRUE(pump_until([&] { return started.load(); }));
  core.shutdown();
  EXPECT_TRUE(stopped);

  bool ran = false, answered = false;
  core.spawn([&](std::stop_token) { ran = true; });
  core.window_call("main", bridge::WindowOp::Close, [&](bridge::WindowResult) { answered = true; });
  core.evaluate("main", "late()");
  EXPECT_FALSE(core.request_exit(3));
  backend.pump();
  EXPECT_FALSE(ran);
  EXPECT_FALSE(answered);
  EXPECT_TRUE(backend.scripts().empty());
  EXPECT_EQ(backend.quit_requests, 0);
}

TEST_F(ShellCoreTest, ChannelsOfAGoingPageSendNothingAfterTheShutdown) {
  const auto table = core.resources("main");
  ASSERT_TRUE(table);
  // A worker sends on a channel while the page's resource table keeps another copy of it.
  std::atomic<bool> sent{false};
  {
    const bridge::Channel channel(7, core, "main");
    table->add(std::make_shared<ChannelHolder>(channel));
    core.spawn([channel, &sent](std::stop_token stop) {
      channel.send(bridge::Json("progress"));
      sent = true;
      while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
    });
  }
  ASSERT_TRUE(pump_until([&] { return sent.load(); }));
  backend.pump();
  const auto before = backend.scripts();
  ASSERT_EQ(before.size(), 1u);
  EXPECT_NE(before[0].find("progress"), std::string::npos);

  core.shutdown();
  // The last copies went with the task and the table: their end items were dropped.
  EXPECT_EQ(backend.scripts(), before);
  EXPECT_EQ(backend.queued(), 0u);
  EXPECT_FALSE(core.resources("main"));
}

TEST_F(ShellCoreTest, WorkQueuedForTheMainThreadRunsBeforeTheShutdownEnds) {
  core.evaluate("main", "queued()");
  EXPECT_EQ(backend.queued(), 1u);
  core.shutdown();
  EXPECT_EQ(backend.queued(), 0u);
}

TEST_F(ShellCoreTest, RequestsWithAWrongKeyAreHeldBoundedAndReleasedWithTheirPage) {
  auto released = std::make_shared<std::atomic<int>>(0);
  const auto held = [&] { return HeldRequest(new int(0), [released](int* p) { delete p; ++*released; }); };
  for (std::size_t i = 0; i < ShellCore::kMaxHeldRequests + 5; ++i)
    core.handle_ipc_request(ipc_request("wrong"), [](base::SchemeResponse) { FAIL() << "answered"; }, held());
  EXPECT_EQ(*released, 5) << "past the bound, the oldest go";

  core.page_navigated("main");
  EXPECT_EQ(*released, static_cast<int>(ShellCore::kMaxHeldRequests + 5));

  core.handle_ipc_request(ipc_request("wrong"), [](base::SchemeResponse) {}, held());
  core.remove_window("main");
  EXPECT_EQ(*released, static_cast<int>(ShellCore::kMaxHeldRequests + 6));

  // A request with the right key is answered, and not held: its handle goes at once.
  core.add_window("main");
  std::optional<base::SchemeResponse> answer;
  core.handle_ipc_request(ipc_request(kKey), [&](base::SchemeResponse r) { answer = std::move(r); }, held());
  EXPECT_EQ(*released, static_cast<int>(ShellCore::kMaxHeldRequests + 7));
  ASSERT_TRUE(pump_until([&] { return answer.has_value(); }));
  EXPECT_EQ(answer->status, 200);
  core.shutdown();
}

TEST_F(ShellCoreTest, AnExceptionInACommandTaskBecomesItsRejection) {
  std::promise<bridge::CommandResult> answer;
  bridge::spawn_call(core, [&](bridge::CommandResult r) { answer.set_value(std::move(r)); },
                     [](std::stop_token) -> bridge::CommandResult { throw std::runtime_error("disk on fire"); });
  auto result = answer.get_future();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  const auto outcome = result.get();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "the command failed: disk on fire");
  core.shutdown();
}

}  // namespace
}  // namespace kalvoren::platform
