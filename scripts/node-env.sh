# Sourced by the scripts from the project folder: the Node.js that scripts/bootstrap-node installed, if it did,
# comes first in PATH for them and what they start. The system's node stays as it is.
if [ -x "$PWD/build/tools/node/bin/node" ]; then
  PATH="$PWD/build/tools/node/bin:$PATH"
  export PATH
fi
