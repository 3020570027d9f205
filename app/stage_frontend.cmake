# Rebuilds the frontend's build folder from scratch out of the listed sources, the generated
# config module and the icons, so that a removed source does not linger in the embedded table.
file(REMOVE_RECURSE ${DEST})
file(STRINGS ${MANIFEST} sources)
foreach(source IN LISTS sources)
  file(RELATIVE_PATH relative ${WEB} ${source})
  get_filename_component(folder ${DEST}/${relative} DIRECTORY)
  file(COPY ${source} DESTINATION ${folder})
endforeach()
file(COPY ${CONFIG} DESTINATION ${DEST}/assets)
file(COPY ${ICONS}/ DESTINATION ${DEST})
