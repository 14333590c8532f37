// The service channel against a scripted raw HTTP/2 gRPC peer (tests/service/raw_grpc_service.py)
// in a child process. Each test is bounded by an alarm, so a wait that never ends fails the test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/value/interrupt_check.hpp"
#include "client/service_channel.hpp"

namespace kiv::service {
namespace {

const std::string kServiceScript = std::string(KIV_FUZZ_CORPUS_DIR) + "/../../service/raw_grpc_service.py";

// The raw peer in a child process: its port, and the request headers of the calls it received
// (one JSON line each, read from its output as they come).
class RawService {
 public:
  // Starts the peer and blocks until it prints its ready line; "READY 50051" would give port
  // 50051. If the peer ends early, the line is empty, a failure is recorded and the port stays 0.
  explicit RawService(std::vector<std::string> script) {
    // The arguments are built before the fork: the child only duplicates descriptors and
    // runs the peer (other threads of this process may hold the allocator's lock).
    std::vector<std::string> args = {"python3", kServiceScript};
    args.insert(args.end(), script.begin(), script.end());
    // Holds pointers into the strings of args, which must stay unchanged until the exec. The
    // closing null pointer marks the end of the list for execvp.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    pid_ = ::fork();
    // The child's standard output becomes the pipe. If the exec fails, _exit leaves without
    // running the exit handlers or flushing the buffers copied from the parent.
    if (pid_ == 0) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      ::close(fds[1]);
      ::execvp("python3", argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    // With the parent's write end closed, reading reaches end of file once the peer is gone
    // instead of waiting forever.
    out_ = ::fdopen(fds[0], "r");
    const std::string ready = line();
    if (ready.rfind("READY ", 0) != 0) ADD_FAILURE() << "the raw service did not start";
    else port_ = std::stoi(ready.substr(6));
  }
  // Kills before waiting, because a peer told to hang would not end by itself; the wait then reaps
  // the child.
  ~RawService() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // Closes the pipe's read end too, since the stream owns that descriptor.
    std::fclose(out_);
  }

  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  // The headers of the next call the peer received (waits for it).
  std::string next_call() {
    // Skips output that is not a call. An empty line or end of file stops the search and gives an
    // empty string.
    for (std::string text = line(); !text.empty(); text = line()) {
      if (text.rfind("CALL ", 0) == 0) return text.substr(5);
    }
    return {};
  }

 private:
  // Reads one line without its newline. End of file and a blank line both come back as an empty
  // string.
  std::string line() {
    char* data = nullptr;
    std::size_t capacity = 0;
    // Starting from a null pointer, getline allocates the buffer itself, so it is copied into the
    // string and then freed, even when nothing was read.
    const ssize_t n = ::getline(&data, &capacity, out_);
    std::string text = n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string();
    std::free(data);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  int port_ = 0;
};

class ServiceChannelTest : public ::testing::Test {
 protected:
  // SIGALRM ends the whole process by default, so a stuck test stops the run after 120 seconds.
  void SetUp() override { ::alarm(120); }
  void TearDown() override {
    // The check is global to the process and would otherwise stay installed for the next test.
    set_interrupt_check(nullptr);
    ::alarm(0);
  }
};

constexpr char kPing[] = "msg:0a0470696e67";  // a reply message of six bytes
// The bytes kPing spells in hex. The \x04 escape ends before the p, which is not a hex digit.
const std::string kPingBytes = "\x0a\x04ping";

// Records a failure and returns null if the connect fails, so callers must check the pointer
// before using it.
std::unique_ptr<ServiceChannel> connected(const RawService& service) {
  auto channel = ServiceChannel::connect(service.endpoint(), std::nullopt);
  EXPECT_TRUE(channel) << channel.error().display();
  return channel ? std::move(*channel) : nullptr;
}

TEST_F(ServiceChannelTest, HostileRepliesFailTheCallAndTheChannelStaysUsable) {
  struct Case {
    const char* action;
    // The expected gRPC code. Codes are defined from 0 to 16, so 17, 99 and 4294967295 come back
    // as 2, unknown, while 5 is passed on unchanged.
    int code;
    const char* message;
  };
  const Case cases[] = {
      {"two:0a0470696e67", 13, "Protocol error: a unary reply held more than one message"},
      {"status:99", 2, "scripted"},
      {"status:17", 2, "scripted"},
      {"status:4294967295", 2, "scripted"},
      {"status:5", 5, "scripted"},
      // Trailers past gRPC's 8 KiB limit of a reply's metadata.
      {"bigmeta:9000", 8, "received initial metadata size exceeds limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    // A new peer for each case: it answers the first call with the faulty reply and the second
    // with a good one.
    RawService service({c.action, kPing});
    auto channel = connected(service);
    ASSERT_TRUE(channel);
    auto failed = channel->call(kOpenWorkspacePath, "x");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, c.code);
    EXPECT_EQ(failed.error().message, c.message);
    // Goes over the same channel, which shows that the failed call did not break the connection
    // for later ones.
    auto then = channel->call(kOpenWorkspacePath, "x");
    ASSERT_TRUE(then) << then.error().message;
    EXPECT_EQ(*then, kPingBytes);
  }
}

TEST_F(ServiceChannelTest, CallsCarryTheEndpointsAuthority) {
  RawService service({kPing});
  auto channel = connected(service);
  ASSERT_TRUE(channel);
  ASSERT_TRUE(channel->call(kExecuteWorkspacePath, "x"));
  const std::string call = service.next_call();
  // The authority is the endpoint's host and port without the scheme.
  EXPECT_NE(call.find("\":authority\": \"127.0.0.1:" + std::to_string(service.port()) + "\""), std::string::npos)
      << call;
  EXPECT_NE(call.find("\":path\": \"/kiv.service.v1.KivService/ExecuteWorkspace\""), std::string::npos) << call;
}

// Answers true once, when the test asks for it.
std::atomic<bool> g_stop{false};
// Reads and clears the flag in one atomic step, so one request interrupts one call and the
// follow-up call runs undisturbed.
bool stop_requested() { return g_stop.exchange(false); }

TEST_F(ServiceChannelTest, AnInterruptEndsACallThatIsNeverAnswered) {
  RawService service({"hang", kPing});
  auto channel = connected(service);
  ASSERT_TRUE(channel);
  set_interrupt_check(&stop_requested);
  // Waits until the peer reports the call before asking for the stop, so the interrupt hits a call
  // that was already sent.
  std::thread signaller([&] {
    service.next_call();  // the call is in flight
    g_stop = true;
  });
  auto interrupted = channel->call(kExecuteWorkspacePath, "x");
  // Joined before the assertions, because a failed one returns from the test and destroying a
  // running thread object would terminate the process.
  signaller.join();
  ASSERT_FALSE(interrupted);
  EXPECT_EQ(interrupted.error().code, 1);
  EXPECT_EQ(interrupted.error().message, kInterruptedText);
  auto then = channel->call(kExecuteWorkspacePath, "x");
  ASSERT_TRUE(then) << then.error().message;
  EXPECT_EQ(*then, kPingBytes);
}

TEST_F(ServiceChannelTest, AnInterruptEndsAConnectToAListenerThatNeverAnswers) {
  RawService silent({"silent"});
  set_interrupt_check(&stop_requested);
  // This test makes no call whose arrival could be waited for, so a short delay gives the connect
  // time to begin.
  std::thread signaller([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    g_stop = true;
  });
  auto channel = ServiceChannel::connect(silent.endpoint(), std::nullopt);
  signaller.join();
  ASSERT_FALSE(channel);
  EXPECT_EQ(channel.error().display(), std::string("backend error: ") + kInterruptedText);
}

TEST_F(ServiceChannelTest, CallsOverTlsCarryTheEndpointsAuthorityAndCheckTheDomainName) {
  // The process id keeps test runs going on at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("kiv_channel_tls_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Makes a self-signed certificate valid for svc.test only, not for the address the tests connect
  // to.
  const std::string command = "cd '" + dir.string() +
                              "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                              "-keyout key.pem -out cert.pem -days 2 -subj /CN=svc.test "
                              "-addext subjectAltName=DNS:svc.test >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
  {
    RawService service({"--cert", cert, "--key", key, kPing});
    const std::string endpoint = "https://127.0.0.1:" + std::to_string(service.port());
    // Being self-signed, the certificate also serves as the authority that the client trusts.
    TlsSettings settings = TlsSettings::from_ca_cert(cert);
    // The certificate does not cover this name, so the connect must fail although the certificate
    // itself is trusted.
    settings.domain_name = "other.test";
    auto refused = ServiceChannel::connect(endpoint, settings);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "gRPC transport error: transport error");
    // Only the expected name changes, so the success below shows that the name caused the refusal.
    settings.domain_name = "svc.test";
    auto channel = ServiceChannel::connect(endpoint, settings);
    ASSERT_TRUE(channel) << channel.error().display();
    auto reply = (*channel)->call(kExecuteWorkspacePath, "x");
    ASSERT_TRUE(reply) << reply.error().message;
    const std::string call = service.next_call();
    // The configured domain name serves the certificate check alone; the authority sent is still
    // the endpoint's address and port.
    EXPECT_NE(call.find("\":authority\": \"127.0.0.1:" + std::to_string(service.port()) + "\""), std::string::npos)
        << call;
    EXPECT_NE(call.find("\":scheme\": \"https\""), std::string::npos) << call;
  }
  // The block above has ended, so the peer using these files is already stopped.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kiv::service
