// Runs a list of stages as one pipeline of native processes under a kill-on-close job object.
#pragma once

#include "process/process_host.h"

#include <string>
#include <vector>

namespace ostrel {

// Answers the answer record (Unit for no stages). An empty output file captures standard output; append
// matters only with an output file. Live runs write output to the Host as it arrives and answer empty texts.
kelm::Node* run_pipeline(ProcessHost& host, kelm::Runtime& runtime, std::vector<ProcessHost::Stage> stages,
                         bool live, const std::string& output_file, bool append);

} // namespace ostrel
