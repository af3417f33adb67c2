#include "outside/archiver/legacy/decoders.h"
namespace legacy {
void unreduce(int, BitInput&, PlainOutput&) { corrupt(); }
}
