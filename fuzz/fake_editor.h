// A stand-in editor for the bridge's targets: it listens on a Unix socket in
// the scratch folder and answers every request line with the reply the
// target set, then closes the connection when asked to (so a reply without
// a line feed ends with the stream, not with the bridge's time limit).
#pragma once

#include <mutex>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "fuzz/support.h"

namespace lumaret::fuzz {

class FakeEditor {
 public:
  FakeEditor() : path_((scratch() / "editor.sock").string()) {
    ::unlink(path_.c_str());
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path_.copy(address.sun_path, sizeof address.sun_path - 1);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 8) != 0)
      throw std::runtime_error("fake editor cannot listen");
    std::thread([this] { serve(); }).detach();
  }

  const std::string& path() const { return path_; }
  void answer(std::string reply, bool close_after) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
    close_after_ = close_after;
  }

 private:
  void serve() {
    for (;;) {
      const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) continue;
      char byte;
      for (bool open = true; open;) {
        ssize_t got;
        while ((got = ::read(peer, &byte, 1)) == 1 && byte != '\n') {
        }
        if (got != 1) break;
        std::string reply;
        {
          std::lock_guard lock(mutex_);
          reply = reply_;
          open = !close_after_;
        }
        for (std::size_t done = 0; done < reply.size();) {
          const ssize_t wrote = ::send(peer, reply.data() + done, reply.size() - done, MSG_NOSIGNAL);
          if (wrote <= 0) break;
          done += static_cast<std::size_t>(wrote);
        }
      }
      ::close(peer);
    }
  }

  std::string path_;
  int listener_ = -1;
  std::mutex mutex_;
  std::string reply_;
  bool close_after_ = false;
};

}  // namespace lumaret::fuzz
