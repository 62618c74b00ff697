# Sound: the demos' sound files are decoded with libsndfile and played with alsa-lib. AUTO builds
# sound when both are found, ON requires them, OFF builds without: a playsnd step then says the
# board has no audio.
set(KELVRA_SOUND AUTO CACHE STRING "Build sound output (AUTO, ON or OFF)")
set_property(CACHE KELVRA_SOUND PROPERTY STRINGS AUTO ON OFF)
set(KELVRA_HAVE_SOUND OFF)
if(NOT KELVRA_SOUND STREQUAL "OFF")
  find_package(PkgConfig)
  if(PkgConfig_FOUND)
    pkg_check_modules(KELVRA_SNDFILE IMPORTED_TARGET sndfile)
    pkg_check_modules(KELVRA_ALSA IMPORTED_TARGET alsa)
  endif()
  if(KELVRA_SNDFILE_FOUND AND KELVRA_ALSA_FOUND)
    set(KELVRA_HAVE_SOUND ON)
  elseif(KELVRA_SOUND STREQUAL "ON")
    message(FATAL_ERROR "KELVRA_SOUND=ON needs libsndfile and alsa-lib (pkg-config sndfile, alsa): run scripts/deps")
  endif()
endif()
message(STATUS "Sound: ${KELVRA_HAVE_SOUND}")
