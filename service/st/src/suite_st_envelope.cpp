// The signed envelope shared by both list kinds.
#include "st_internal.h"

// ENVELOPE: built with the signature-support work.
