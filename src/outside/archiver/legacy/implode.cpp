#include "outside/archiver/legacy/decoders.h"
namespace legacy {
void explode(bool, bool, BitInput&, PlainOutput&) { corrupt(); }
}
