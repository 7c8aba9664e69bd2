#pragma once

#include "Failure.h"

namespace billscan {

// Text recognition cannot run: the engine or its language data is missing,
// or it refused a page. The description says which, for the log.
class OcrError : public Failure {
public:
    using Failure::Failure;
};

} // namespace billscan
