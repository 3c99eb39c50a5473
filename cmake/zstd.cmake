# provisional, native only
add_library(zstd STATIC IMPORTED GLOBAL)
set_target_properties(zstd PROPERTIES IMPORTED_LOCATION /usr/lib/x86_64-linux-gnu/libzstd.a)
