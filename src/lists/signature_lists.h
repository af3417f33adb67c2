// The four signature lists of the work area, loaded once at start-up.
#pragma once

namespace lists {

void loadSignatureLists();

}  // namespace lists
