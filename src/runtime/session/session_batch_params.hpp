#pragma once

namespace kiv {

// The parameters of a batch request as the dispatcher carries them. The operations and
// flags of a batch come with the batch executor; until then the dispatcher refuses
// batch requests and this record carries nothing.
struct SessionBatchParams {
  friend bool operator==(const SessionBatchParams&, const SessionBatchParams&) = default;
};

}  // namespace kiv
