
export default class GlimpseExtension extends Extension {
  enable() {
    this._bridge = new Bridge(this.path);
    this._bridge.enable();
  }

  disable() {
    this._bridge.disable();
    this._bridge = null;
  }
}
