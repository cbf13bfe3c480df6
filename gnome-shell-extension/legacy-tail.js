
function init(meta) {
  return new Bridge(meta.path);
}
