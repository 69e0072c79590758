#include "crates/points_client/py/client_py.h"

#include <memory>
#include <string>
#include <utility>

#include "crates/points_client/client_factory.h"
#include "crates/points_client/points_client.h"
#include "crates/points_client/runtime.h"
#include "crates/udp_base/config.h"
#include "orlune-proto/capnp_wrappers/py/frame_py.h"
#include "py_binding/binding.h"

namespace orl::py {
namespace {

// The native state of one OrluneClient. Nothing in it changes after construction. The object
// holds the only reference to the client, so the client goes with the object; the runtime
// must outlive the client (the aborted receiver task releases its socket on a worker), hence
// the explicit order in the destructor rather than the reverse order of the members.
struct PyOrluneClient {
  std::shared_ptr<points::PointsClient> client;
  std::unique_ptr<points::RuntimeWrapper> runtime;

  PyOrluneClient(std::shared_ptr<points::PointsClient> c, std::unique_ptr<points::RuntimeWrapper> r)
      : client(std::move(c)), runtime(std::move(r)) {}
  PyOrluneClient(PyOrluneClient&&) = default;
  PyOrluneClient& operator=(PyOrluneClient&&) = delete;
  ~PyOrluneClient() {
    // First the client: "PointsClient shutting down", the summary, the task aborted. Then the
    // runtime: its workers are joined, without a time limit.
    client.reset();
    runtime.reset();
  }
};

constexpr char kClassDoc[] =
    "Python wrapper for PointsClient\nProvides simple interface for receiving frames over UDP";

// ---- Constructor ----

// The stub's docstring of __new__; the class's own docstring is the runtime one.
constexpr char kNewDoc[] =
    "Create a new multicast client\n"
    "\n"
    "Args:\n"
    "    bind_addr: Local socket address to bind to (e.g., \"0.0.0.0:4444\")\n"
    "    group_addr: Multicast group address (e.g., \"224.0.0.0\")\n"
    "    interface_addr: Interface address (e.g., \"127.0.0.1\")\n"
    "    filter_points: Whether to filter out invalid points (default: true)\n"
    "    use_msg_stamps: Whether to use timestamps from received point groups [false = use "
    "system time] (default: false)\n"
    "    track_timing: Whether to collect statistics on packet timing and latency (default: "
    "false)\n"
    "    disable_spn: Whether to disable Single Point Noise filtering (default: false)\n"
    "\n"
    "Warning:\n"
    "    Do NOT set disable_spn=True with Tolvane Dev Kit (Quessel) units!";
constexpr Param kNewParams[] = {
    {"bind_addr", "str"},
    {"group_addr", "str"},
    {"interface_addr", "str"},
    {"filter_points", "Optional[bool]", none_default},
    {"use_msg_stamps", "Optional[bool]", none_default},
    {"track_timing", "Optional[bool]", none_default},
    {"disable_spn", "Optional[bool]", none_default},
};

PyObject* client_new_impl(PyTypeObject* type, const std::string& bind_addr,
                          const std::string& group_addr, const std::string& interface_addr,
                          const points::ClientOptions& options) {
  auto runtime = points::RuntimeWrapper::create();
  if (!runtime.ok()) {
    return raise_error(Error(std::string("Failed to create runtime: ") + runtime.error().text()));
  }
  const auto config = udp::UdpReceiverConfig::multicast(
      udp::MulticastReceiverConfig::with_interface(bind_addr, group_addr, interface_addr));
  auto client = points::create_client(*runtime.value(), config, options);
  if (!client.ok()) {
    // The runtime is shut down before the exception is raised.
    runtime.value().reset();
    return raise_error(Error(std::string("Failed to create client: ") + client.error().text()));
  }
  // Should the allocation fail, the state is destroyed here: client first, then runtime.
  PyOrluneClient state(std::shared_ptr<points::PointsClient>(std::move(client).value()),
                       std::move(runtime).value());
  return new_instance(type, std::move(state));
}

PyObject* client_new(PyTypeObject* type, Args a) {
  std::string bind_addr;
  std::string group_addr;
  std::string interface_addr;
  points::ClientOptions options;  // filter_points true, the other three false
  if (!convert_c_string(a[0], &bind_addr) || !convert_c_string(a[1], &group_addr) ||
      !convert_c_string(a[2], &interface_addr) || !convert_optional(a[3], &options.filter_points) ||
      !convert_optional(a[4], &options.use_msg_stamps) ||
      !convert_optional(a[5], &options.track_timing) ||
      !convert_optional(a[6], &options.disable_spn)) {
    return nullptr;
  }
  return client_new_impl(type, bind_addr, group_addr, interface_addr, options);
}

// ---- Methods ----

constexpr char kTryReceiveFrameDoc[] =
    "Try to get the latest frame if available\n\nReturns:\n    OrluneFrame if new data is "
    "available, None otherwise";
PyObject* try_receive_frame(PyObject* self) {
  SharedBorrow<PyOrluneClient> state(self);
  if (!state) return nullptr;
  OrluneFrameWrapper frame;
  if (!state->client->try_update_latest(frame)) Py_RETURN_NONE;
  // The frame is taken now; should the conversion fail it is lost.
  return frame_to_python(std::move(frame));
}

// ---- The class ----

constexpr MemberDecl kClientMembers[] = {
    constructor(client_new, kNewParams, kNewDoc),
    method("try_receive_frame", try_receive_frame, "Optional[OrluneFrame]", kTryReceiveFrameDoc),
};
constexpr ClassDecl kClientClass =
    class_decl<PyOrluneClient>("OrluneClient", kClassDoc, kClientMembers);
[[maybe_unused]] const ClassStubRegistration<kClientClass> kClientStubs;

}  // namespace

PyTypeObject* orlune_client_type() { return class_type<kClientClass>(); }

}  // namespace orl::py
