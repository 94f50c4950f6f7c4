#pragma once

#include <optional>

#include "frame/program_state.h"

namespace fenru {

// The one failure-handler slot. A screen attaches a handler just before a step that may fail;
// the handler's place detaches it. The slot itself is a field of the state record.
class HandlerSlot {
 public:
  explicit HandlerSlot(ProgramState& state) : state_(state) {}
  void attachHandler(Place handler) { state_.handler = handler; }
  void detachHandler() { state_.handler.reset(); }

 private:
  ProgramState& state_;
};

}  // namespace fenru
