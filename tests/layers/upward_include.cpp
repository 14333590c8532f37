// Built only by the layer tests, once per layer: includes KIV_UPWARD_HEADER, a header of a
// layer above the one this file is compiled in, which must not be found.
#include KIV_UPWARD_HEADER
