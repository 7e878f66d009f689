#include <gmock/gmock.h>

#include "support/certificate_authority.h"
#include "support/log_file.h"
#include "support/network.h"
#include "support/process.h"
#include "tcp_fixture.h"

namespace kelvo::test {
namespace {

using testing::HasSubstr;

// Below the range from which the system picks ports.
const std::string kPort = "4433";

using TcpClient = TcpFixture;

TEST_F(TcpClient, ConnectsFromItsLocalPortAndHandsOverRawBytes) {
  const RawSocket server = RawSocket::Listening();
  dialling.local_port = kPort;
  Dial(server.port());
  const Connection conn = TakeConnection();
  EXPECT_EQ(conn->GetLocalIp() + ":" + conn->GetLocalPort(), "127.0.0.1:" + kPort);
  EXPECT_EQ(conn->GetRemotePort(), server.port());
  EXPECT_EQ(core::AsioTcp::CreateTcpConnector(nullptr, dialling), nullptr) << "the port is taken";

  const std::string sent = MakePackage(50'000);
  server.Accept().Write(sent);
  EXPECT_EQ(closed.Take(), conn->GetConnectionKey());
  std::string received;
  for (const std::string& run : packages.TakeAll()) {
    EXPECT_LE(run.size(), 2048u);
    received += run;
  }
  EXPECT_TRUE(received == sent);
  EXPECT_EQ(failures.size(), 0u);
}

TEST_F(TcpClient, CountsASendOfNegativeLengthThoughItRefusesIt) {
  const LogFile log;
  const RawSocket server = RawSocket::Listening();
  dialling.remote_port = server.port();
  connector = core::AsioTcp::CreateTcpConnector(log.logger(), dialling);
  const Connection conn = TakeConnection();
  EXPECT_THROW(conn->Send("x", -1), std::length_error);
  EXPECT_EQ(conn->Send("y", 1), 1);
  EXPECT_EQ(server.Accept().Read(1), "y");
  pool->Stop();
  const std::string lines = log.Read();
  EXPECT_THAT(lines, HasSubstr("data_size = -1 , seq = 0"));
  EXPECT_THAT(lines, HasSubstr("data_size = 1 , seq = 1"));
}

TEST_F(TcpClient, RefusesAnIncompleteOption) {
  Dial("");
  EXPECT_EQ(connector, nullptr);
  dialling.events.on_closed = nullptr;
  Dial(kPort);
  EXPECT_EQ(connector, nullptr);
}

TEST_F(TcpClient, ReportsANameThatDoesNotResolveBeforeItReturns) {
  dialling.remote_ip = "no such host";
  Dial(kPort);
  EXPECT_NE(connector, nullptr);
  EXPECT_EQ(failures.size(), 1u);
}

TEST_F(TcpClient, RetriesOneConnectTimeoutAfterARefusal) {
  dialling.connect_timeout_s = 1;
  Dial(kPort);
  EXPECT_EQ(failures.Take(), "Connection refused");
  const RawSocket server = RawSocket::Listening(kPort);
  const Stopwatch watch;
  connector->Retry();
  const Connection conn = TakeConnection();
  EXPECT_GE(watch.elapsed(), 1s);

  EXPECT_TRUE(connector->Stop(true));
  EXPECT_TRUE(conn->IsClosed());
  EXPECT_EQ(server.Accept().Read(), "");
  EXPECT_EQ(failures.size() + closed.size(), 0u);
}

TEST_F(TcpClient, TimesOutOnAHostThatDoesNotAnswer) {
  Lan lan;
  const auto visit = lan.AddHost("10.0.0.1/24").Enter();
  lan.AddHost("10.0.0.2/24").DropIncoming();
  RestartPoolHere();
  dialling.remote_ip = "10.0.0.2";
  dialling.connect_timeout_s = 1;
  Dial(kPort);
  EXPECT_EQ(failures.Take(), "timeout");
  pool->Stop();
  EXPECT_EQ(failures.size(), 0u);
}

class TlsClient : public TcpFixture {
 protected:
  TlsClient() {
    authority.Trust();
    dialling.tls = true;
  }
  ~TlsClient() override { pool->Stop(); }

  void Serve(const CertificateAuthority::Identity& identity, std::vector<std::string> more = {}) {
    more.insert(more.begin(), {"openssl", "s_server", "-accept", "127.0.0.1:" + kPort, "-cert",
                               identity.certificate, "-key", identity.key});
    server.emplace(more);
    ASSERT_TRUE(server->WaitForOutput("ACCEPT")) << server->output();
  }

  void ExpectOneFailure(const std::string& reason) {
    EXPECT_THAT(failures.Take().value_or(""), HasSubstr(reason));
    pool->Stop();
    EXPECT_EQ(failures.size() + connections.size(), 0u);
  }

  CertificateAuthority authority;
  std::optional<Process> server;
};

TEST_F(TlsClient, TalksToAServerWithAMatchingCertificate) {
  Serve(authority.Issue({"127.0.0.1"}));
  Dial(kPort);
  const Connection conn = TakeConnection();
  server->WriteInput("from the server\n");
  EXPECT_EQ(packages.Take(), "from the server\n");

  const std::string long_text = std::string(100'000, 'x') + "|";
  conn->Send(long_text.data(), static_cast<int>(long_text.size()));
  conn->Send("last words", 10);
  conn->Close();
  pool->Stop();
  EXPECT_TRUE(server->WaitForOutput(long_text + "last words"));
}

TEST_F(TlsClient, RefusesACertificateForAnotherName) {
  Serve(authority.Issue({"127.0.0.2", "relay.example"}));
  Dial(kPort);
  ExpectOneFailure("certificate verify failed");
}

TEST_F(TlsClient, RefusesACertificateOfAnUnknownAuthority) {
  CertificateAuthority stranger;
  Serve(stranger.Issue({"127.0.0.1"}));
  Dial(kPort);
  ExpectOneFailure("certificate verify failed");
}

TEST_F(TlsClient, MatchesAHostNameAgainstTheNamesOfTheCertificate) {
  // The resolver answers only on a host with an address besides its loopback.
  Lan lan;
  const auto visit = lan.AddHost("10.0.0.1/24").Enter();
  // So that the name stands for 127.0.0.1 alone.
  Shell("echo 1 > /proc/sys/net/ipv6/conf/all/disable_ipv6 || true");
  RestartPoolHere();
  dialling.remote_ip = "localhost";

  Serve(authority.Issue({"localhost"}));
  Dial(kPort);
  EXPECT_TRUE(connections.Take());
  connector->Stop(true);

  Serve(authority.Issue({"127.0.0.1", "relay.example"}));
  Dial(kPort);
  ExpectOneFailure("certificate verify failed");
}

TEST_F(TlsClient, TimesOutOnAMuteListener) {
  const RawSocket mute = RawSocket::Listening();
  dialling.connect_timeout_s = 1;
  Dial(mute.port());
  ExpectOneFailure("timeout");
}

TEST_F(TlsClient, SaysNothingOnceStoppedInTheHandshake) {
  const RawSocket mute = RawSocket::Listening();
  Dial(mute.port());
  const RawSocket peer = mute.Accept();
  peer.Read(1);
  connector->Stop(false);
  peer.Read();
  pool->Stop();
  EXPECT_EQ(failures.size() + connections.size(), 0u);
}

}  // namespace
}  // namespace kelvo::test
