/*
 * Passes the kGermlane flavour to the shared base constructor and registers the algo under its
 * name.
 */
#include "algo/vcall/germlane/germlane.h"

#include "algo/algo_builder.h"
#include "base/logger.h"

namespace {
Logger germlaneLogger("Germlane");
}  // namespace

Germlane::Germlane(AlgoContext* context, int argc, char** argv)
    : Zovidudiru(context, argc, argv, Flavour::kGermlane) {}

QV_REGISTER_ALGO("Germlane", Germlane)
