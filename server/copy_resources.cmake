# Copies the resources folder beside the program; an absent or empty folder copies nothing.
# Run with -DSOURCE=<resources folder> -DDESTINATION=<folder of the program>/resources.
file(MAKE_DIRECTORY "${DESTINATION}")
if(EXISTS "${SOURCE}")
  file(COPY "${SOURCE}/" DESTINATION "${DESTINATION}")
endif()
