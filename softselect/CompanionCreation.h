// Companion creation for one manipulator: the body of the callback that each
// manipulator construction queues.
#pragma once

namespace KaVudadiVIvizavIR {
class SoftSelectRadiusManipulator;
}

namespace KaVudadiVIvizavIR::detail {

// Calls every registered creator for `manipulator` and keeps the companions
// they return, unless its companion list already holds as many as expected.
void createCompanions(SoftSelectRadiusManipulator* manipulator);

} // namespace KaVudadiVIvizavIR::detail
