// The mark of an entry that the module file exports; everything else in the module is hidden.
#pragma once

#define VONDREL_EXPORT __attribute__((visibility("default")))
