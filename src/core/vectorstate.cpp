/*
 * The AVX test runs once, on the first call, and the instruction sits in its own function so only
 * that needs AVX.
 */
#include "core/vectorstate.h"

namespace velmora {

#if defined(__x86_64__) || defined(__i386__)
namespace {
__attribute__((target("avx"))) void ZeroUpper() {
    __builtin_ia32_vzeroupper();
}
}  // namespace

void ClearUpperVectorState() {
    static const bool hasAvx = (__builtin_cpu_init(), __builtin_cpu_supports("avx"));
    if (hasAvx) ZeroUpper();
}
#else
void ClearUpperVectorState() {}
#endif

}  // namespace velmora
