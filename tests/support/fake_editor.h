// A stand-in for the running editor: a real Unix-domain socket in a temporary
// directory, answering each request line by a script, one connection at a
// time, on its own thread. It records what it received.
#pragma once

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumaret::test {

class FakeEditor {
 public:
  struct Answer {
    std::string bytes;   // written as given; empty writes nothing (an editor that never answers)
    bool close = false;  // drop the connection after writing
    // Written `pause` after `bytes`: a reply that arrives in pieces.
    std::string later;
    std::chrono::milliseconds pause{};
  };
  using Script = std::function<Answer(const std::string& request)>;

  // Starts listening on `path` at once, or, with `wait_for_file`, only once
  // that file exists and `delay` has passed after (an editor being launched).
  FakeEditor(std::string path, Script script, std::optional<std::string> wait_for_file = std::nullopt,
             std::chrono::milliseconds delay = {});
  ~FakeEditor();
  FakeEditor(const FakeEditor&) = delete;
  FakeEditor& operator=(const FakeEditor&) = delete;

  // The request lines received so far, without their line feeds.
  std::vector<std::string> requests() const;
  // The same once there are at least `count` (or after ten seconds): for
  // requests whose sender did not wait for an answer.
  std::vector<std::string> await_requests(std::size_t count) const;
  // Connections accepted so far.
  int connections() const { return connections_; }
  const std::string& path() const { return path_; }

 private:
  void run(std::optional<std::string> wait_for_file, std::chrono::milliseconds delay);
  void serve(int connection);
  // Waits for `fd` to be readable; false once stopping.
  bool wait_readable(int fd);

  std::string path_;
  Script script_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// A script that always sends `line` and a line feed.
FakeEditor::Script always(std::string line);

}  // namespace lumaret::test
