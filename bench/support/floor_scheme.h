/* The engine floors' stand-in for the program's asset scheme: the "floor"
 * scheme serves the files of DIST_DIR, as the program serves its shell page,
 * so both floors pay the same for reading the page. */
#pragma once

#include <webkit2/webkit2.h>

void floor_register_scheme(WebKitWebContext* context, const char* dist_dir);
