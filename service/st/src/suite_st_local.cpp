// Algorithm identifiers, signature verification and issuer name comparison.
#include "st_internal.h"

// LOCAL: built with the signature-support work.
