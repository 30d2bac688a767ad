# The seed of ".rcf" scrambling: a constant of the build, shared by the library and the tools
# that scramble. Files are readable only by builds with the same seed. The compiler refuses a
# seed whose derived key begins with a zero byte.
set(RUREVOV_SCRAMBLE_SEED "Rix4Kor7" CACHE STRING
    "Seed of .rcf scrambling: 8 letters, digits or characters of +,-.:=@_")
string(LENGTH "${RUREVOV_SCRAMBLE_SEED}" _kor_seed_length)
if(NOT _kor_seed_length EQUAL 8 OR NOT RUREVOV_SCRAMBLE_SEED MATCHES "^[0-9A-Za-z+,.:=@_-]+$")
    message(FATAL_ERROR "RUREVOV_SCRAMBLE_SEED must be 8 letters, digits or characters of "
        "+,-.:=@_ (got \"${RUREVOV_SCRAMBLE_SEED}\")")
endif()
