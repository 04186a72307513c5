// Planted for the layering check's own test: a screen writing a data file past the write route.
#include "records/recordfile.h"
void saveByHand(velmaro::RecordFile& file) { (void)file.writeAt(0, nullptr, 0); }
