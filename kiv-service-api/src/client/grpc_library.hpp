#pragma once

namespace kiv::service {

// One use of gRPC's core library by this process. The library runs while any use lives
// (it counts its users); the first use switches gRPC's fork support on, unless the
// environment's GRPC_ENABLE_FORK_SUPPORT says otherwise.
//
// Forks: when no call is in flight (no GrpcCallScope lives), gRPC's own fork hooks stop
// its threads around the fork and, in the child, start them again with a poller of the
// child's own, closing the child's copies of the parent's sockets; the parent goes on and
// new gRPC objects of the child work. (The channels drop their connections first, see
// ServiceChannel.) Every gRPC object made before the fork
// is the parent's: in the child it is never touched again, only left behind
// (GrpcLibrary::inherited). When a call was in flight, or gRPC could not be prepared for
// the fork (its fork support switched off, a poller without fork support, gRPC busy on a
// thread of its own), gRPC is left as it is and the child does not use it at all:
// grpc_unusable_reason() says why.
class GrpcLibrary {
 public:
  GrpcLibrary();
  ~GrpcLibrary();
  GrpcLibrary(const GrpcLibrary&) = delete;
  GrpcLibrary& operator=(const GrpcLibrary&) = delete;

  // Whether this use was made before a fork that led to this process: the gRPC objects
  // made with it belong to a parent.
  bool inherited() const;

  // Counts this use for the process it is in now, for the objects made from here on. The
  // library then runs until the process ends: the objects left behind stay gRPC's own,
  // and an ending library would wait for them.
  void adopt();

 private:
  unsigned generation_;
  bool keeps_running_ = false;
};

// Why gRPC cannot be used in this process (a child forked while gRPC ran, which gRPC
// could not be prepared for), or nullptr when it can.
const char* grpc_unusable_reason();

// Whether a call (or a connect) of this process has gRPC objects in use now.
bool grpc_call_in_flight();

// Held for as long as a call (or a connect) has gRPC objects in use, waits included.
class GrpcCallScope {
 public:
  GrpcCallScope();
  ~GrpcCallScope();
  GrpcCallScope(const GrpcCallScope&) = delete;
  GrpcCallScope& operator=(const GrpcCallScope&) = delete;
};

}  // namespace kiv::service
