#include "outside/archiver/archiver.h"

namespace archiver {

bool runArchiver(const outside::CommandLine&, outside::CommandStreams&) { return false; }
bool isCompleteZip(const std::string&) { return false; }
void forgetExtraction() {}

}  // namespace archiver
