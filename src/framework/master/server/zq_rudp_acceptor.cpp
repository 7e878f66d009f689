#include "framework/master/server/zq_rudp_acceptor.h"

#include <cstdlib>
#include <exception>
#include <system_error>
#include <utility>

#include "common/socket_utils.h"
#include "zemba/thread_owner.h"

namespace kelvo::core {
namespace {

constexpr PortRange kAnyPort{.base = 2000, .span = 48'000};
constexpr int kUntilWoken = -1;

TcpAcceptorOption WithPort(TcpAcceptorOption option) {
  if (option.port == "0") option.port = std::to_string(kAnyPort.Draw());
  return option;
}

}  // namespace

RudpAcceptor::RudpAcceptor(TcpAcceptorOption option, AdaptorChooser choose_adaptor,
                           LoggerPtr logger, const std::string& log_directory)
    : option_(WithPort(std::move(option))),
      choose_adaptor_(std::move(choose_adaptor)),
      logger_(std::move(logger)),
      core_(log_directory),
      listener_(Listen()),
      nat_table_({.adopt = std::bind_front(&RudpAcceptor::AdoptPunched, this),
                  .on_finished = std::bind_front(&RudpAcceptor::OnSetupFinished, this)},
                 logger_) {}

RudpAcceptor::~RudpAcceptor() {
  Stop();
  KELVO_LOG(logger_, kLogInfo, "~RudpAcceptor().{}",
            listener_ ? "" : " ZQ_RUDP_INVALID_SOCKET == listen_");
}

rudp::UniqueSocket RudpAcceptor::Listen() const {
  if (!core_) {
    KELVO_LOG(logger_, kLogWarning, "zqrudp_init failed");
    return nullptr;
  }
  rudp::UniqueSocket socket(zqrudp_socket(SocketUtils::ParseIpv4(option_.ip).value_or(0),
                                          std::atoi(option_.port.c_str()), ZQRUDP_NO_RAW_SOCKET,
                                          /*is_server=*/1));
  if (!socket) {
    KELVO_LOG(logger_, kLogError, "rudp create listener zqrudp_socket failed , port {}",
              option_.port);
    return nullptr;
  }
  if (zqrudp_listen(socket.get()) != ZQRUDP_OK) {
    KELVO_LOG(logger_, kLogError, "rudp listene zqrudp_listen failed , port {}", option_.port);
    return nullptr;
  }
  KELVO_LOG(logger_, kLogInfo, "zqrudp_listen....");
  return socket;
}

bool RudpAcceptor::Start() {
  if (std::exchange(started_, true)) return false;
  running_ = true;
  try {
    thread_ = zemba::ThreadOwner::StartThread([this] { Loop(); });
  } catch (const std::system_error&) {
    running_ = false;
  }
  return running_;
}

bool RudpAcceptor::Stop() {
  if (!running_.exchange(false)) return false;
  zqrudp_xpoll_wake(xpoll_.get());
  thread_.join();

  nat_table_.Stop();
  arrivals_.clear();
  for (const auto& [socket, connection] : std::exchange(sockets_, {})) connection->Close();
  zqrudp_shutdown(listener_.get());
  return true;
}

void RudpAcceptor::RecvZqNatCmd(const NatRequest& request, const std::string& text) {
  if (running_) nat_table_.RecvZqNatCmd(request, text);
}

RudpAcceptor::ConnectionPtr RudpAcceptor::MakeConnection(rudp::UniqueSocket socket,
                                                         NetAdaptor adaptor,
                                                         TcpConnectionEvents events) const {
  auto connection = std::make_shared<RudpConnection>(
      std::move(socket), std::move(adaptor),
      RudpConnection::Settings{std::move(events), static_cast<size_t>(option_.header_size), xpoll_,
                               logger_});
  if (option_.on_accepted) option_.on_accepted(connection);
  return connection;
}

RudpAcceptor::ConnectionPtr RudpAcceptor::AdoptPunched(rudp::UniqueSocket socket) const {
  NetAdaptor adaptor = choose_adaptor_(RudpPeer::Of(socket.get()).ip);
  return MakeConnection(std::move(socket), std::move(adaptor), option_.events);
}

void RudpAcceptor::OnSetupFinished(const ConnectionPtr& connection) {
  std::lock_guard lock(arrivals_mutex_);
  arrivals_.push_back(connection);
  zqrudp_xpoll_wake(xpoll_.get());
}

void RudpAcceptor::Loop() {
  zqrudp_poll_t interest;
  zqrudp_poll_t ready;
  while (running_) {
    CollectInterest(interest);
    zqrudp_poll_zero(&ready);
    zqrudp_xpoll_wait(xpoll_.get(), &interest, &ready, kUntilWoken);
    for (const zqrudp_poll_entry_t& entry : ready.entries) Dispatch(entry);

    const bool setups_finished = RegisterArrivals();
    if (RemoveClosed() || setups_finished) nat_table_.Sweep();
  }
}

void RudpAcceptor::CollectInterest(zqrudp_poll_t& interest) const {
  zqrudp_poll_zero(&interest);
  if (listener_) interest.entries.push_back({listener_.get(), ZQRUDP_EVENT_WRITE});
  for (const auto& [socket, connection] : sockets_) {
    interest.entries.push_back({socket, connection->interest()});
  }
}

void RudpAcceptor::Dispatch(const zqrudp_poll_entry_t& ready) {
  if (ready.socket == listener_.get()) return AcceptNoblockInloop();
  RudpConnection& connection = *sockets_.at(ready.socket);
  if (ready.events & ZQRUDP_EVENT_READ) connection.ReadNoblockInloop();
  if (ready.events & ZQRUDP_EVENT_WRITE) connection.SendNoblockInloop();
}

void RudpAcceptor::AcceptNoblockInloop() {
  // Only punched links report their end.
  TcpConnectionEvents events = option_.events;
  events.on_closed = nullptr;

  zqrudp_socket_t accepted = nullptr;
  int result = ZQRUDP_OK;
  while ((result = zqrudp_accept(listener_.get(), &accepted, /*timeout_ms=*/0)) == ZQRUDP_OK) {
    // Such a failure costs this link alone, and not the poll thread with all the others.
    try {
      Register(MakeConnection(rudp::UniqueSocket(accepted), NetAdaptor(), events));
    } catch (const std::exception& error) {
      KELVO_LOG(logger_, kLogError, "rudp accept exception , reason = {}", error.what());
    }
  }
  if (result != ZQRUDP_WOULD_BLOCK) {
    KELVO_LOG(logger_, kLogError, "rudp zqrudp_accept return value invalied = {}", result);
  }
}

void RudpAcceptor::Register(const ConnectionPtr& connection) {
  KELVO_LOG(logger_, kLogInfo, "rudp accept new client prt {},  {}:{}", connection.get(),
            connection->GetRemoteIp(), connection->GetRemotePort());
  sockets_[connection->socket()] = connection;
}

bool RudpAcceptor::RegisterArrivals() {
  std::vector<ConnectionPtr> arrived;
  {
    std::lock_guard lock(arrivals_mutex_);
    arrived.swap(arrivals_);
  }
  for (const ConnectionPtr& connection : arrived) {
    if (connection) Register(connection);
  }
  return !arrived.empty();
}

bool RudpAcceptor::RemoveClosed() {
  return 0 < std::erase_if(sockets_, [this](const auto& entry) {
           const ConnectionPtr& connection = entry.second;
           if (connection->open()) return false;
           connection->RaiseClosed();
           KELVO_LOG(logger_, kLogInfo, "rudp accpet delete client ptr {},  {}:{}",
                     connection.get(), connection->GetRemoteIp(), connection->GetRemotePort());
           return true;
         });
}

}  // namespace kelvo::core
