#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <limits>
#include <stdexcept>
#include <string>

#include "common/poll.hpp"
#include "common/row_major_array.hpp"
#include "lexicographic/lexi_unique.hpp"
#include "sweep/axis_unique.hpp"

namespace py = pybind11;

namespace rodu {

static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559,
              "float32 narrowing of the tolerance relies on IEEE 754 rounding");

namespace {

bool SelectsSweep(const std::string& method) {
  // method[0] of an empty string is its terminating zero: lexicographic.
  return method[0] == 'a' || method[0] == 'A';
}

// The calling thread holds the interpreter lock throughout, so it may run
// Python's signal handlers: a pending Ctrl-C raises KeyboardInterrupt there
// (on the main thread; elsewhere this never stops a call).
bool PythonSignalRaised(void*) { return PyErr_CheckSignals() != 0; }

template <class T>
py::tuple Dispatch(const py::array& query, T tolerance, bool sorted_index, bool sweep) {
  RowMajorArray<T> converted(query);
  internal::Poller poller(&PythonSignalRaised, nullptr);
  try {
    if (sweep) return AxisUnique<T, int>(std::move(converted), tolerance, sorted_index, &poller);
    return LexiUnique<T, int>(converted, tolerance, sorted_index, &poller);
  } catch (const Interrupted&) {
    // The handler's exception is set: raise it as Python raised it. Every
    // working buffer and result array has been released on the way here.
    throw py::error_already_set();
  }
}

}  // namespace

py::tuple UniqueRows(const py::array& query, double tolerance, bool sorted_index,
                     const std::string& method) {
  const char code = query.dtype().char_();
  if (code == 'f') {
    // IEEE round-to-nearest: out-of-range values become infinite, tiny ones zero.
    const float narrowed = static_cast<float>(tolerance);
    return Dispatch<float>(query, narrowed, sorted_index, SelectsSweep(method));
  }
  if (code == 'd') return Dispatch<double>(query, tolerance, sorted_index, SelectsSweep(method));
  throw std::runtime_error(
      "RODU supports float32 and float64. For integer types, use `np.unique(data, axis=0)`");
}

}  // namespace rodu

PYBIND11_MODULE(rodu, m) {
  m.def("unique_rows", &rodu::UniqueRows, py::arg("query"), py::arg("tolerance"),
        py::arg("sorted_index"), py::arg("method"));
}
