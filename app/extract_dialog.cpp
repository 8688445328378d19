// Placeholder until the progress dialog lands: runs the job in the calling thread
// and answers every question with Yes.
#include "app/extract_job.h"

namespace {
bool GoOn(FX::FXulong, FX::FXulong, void*) { return true; }
int Yes(const FX::FXString*, int, void*) { return ANSWER_YES; }
bool GoOnFile(const FX::FXString*, FX::FXulong, FX::FXulong, void*) { return true; }
}  // namespace

int RunExtraction(FX::FXWindow*, ExtractJobData* data, bool) {
  return ExtractEntries(data, GoOn, nullptr, Yes, nullptr, GoOnFile, nullptr);
}
