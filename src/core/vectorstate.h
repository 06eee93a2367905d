// Leaves the processor's wide vector registers clean before a run of scalar floating-point work.
#pragma once

namespace velmora {

// Code that uses the 256-bit registers and returns without clearing their upper halves (some
// library does, in the painting the window gets up to) makes every ordinary floating-point
// instruction that follows wait on them: a curve of 512 points then takes 0.9 ms instead of
// 0.04. Clearing them costs a few cycles; on processors without those registers it does nothing.
void ClearUpperVectorState();

}  // namespace velmora
