# Rebuilds the frontend's build folder from scratch, so that a removed source file does not
# linger in the embedded table.
file(REMOVE_RECURSE ${DEST})
file(COPY ${WEB}/ DESTINATION ${DEST})
file(COPY ${CONFIG} DESTINATION ${DEST}/assets)
file(COPY ${ICONS}/ DESTINATION ${DEST})
