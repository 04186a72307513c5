// Planted for the layering tests: a screen writing a data file past the write route, which must
// not compile.
#include "records/recordfile.h"
void saveByHand(velmaro::RecordFile& file) {
    (void)file.writeAt(0, nullptr, 0);
}
