// The archive listing: written by the extractor, parsed into the listing
// fields line by line, each member handed to screening.
#pragma once

namespace inspect {

void listArchive();
void parseListing();

}  // namespace inspect
