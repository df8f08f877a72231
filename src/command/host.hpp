#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace qv {

// What commands may ask of whoever runs them (the window shell, or the test tool):
// messages on a page's per-call channel and events to pages.
class CommandHost {
 public:
  virtual ~CommandHost() = default;
  // any thread; delivered in the order sent for one channel
  virtual void send_on_channel(std::uint64_t channel_id, const std::string& window, const Json& message) = 0;
  // any thread; to every window that listens for the event
  virtual void emit(std::string_view event, const Json& payload) = 0;
  // any thread; only to the window with that label
  virtual void emit_to(std::string_view window, std::string_view event, const Json& payload) = 0;
};

// A page's per-call channel, passed as the argument {"$channel": <id>}.
class Channel {
 public:
  Channel(std::shared_ptr<CommandHost> host, std::uint64_t id, std::string window)
      : host_(std::move(host)),
        id_(id),
        window_(std::move(window)) {}
  // any thread
  void send(const Json& message) const { host_->send_on_channel(id_, window_, message); }
  std::uint64_t id() const { return id_; }

 private:
  std::shared_ptr<CommandHost> host_;
  std::uint64_t id_;
  std::string window_;
};

}  // namespace qv
