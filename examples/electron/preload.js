const { contextBridge, ipcRenderer } = require('electron');

contextBridge.exposeInMainWorld('glimpse', {
  describe: () => ipcRenderer.invoke('glimpse:describe'),
  windows: () => ipcRenderer.invoke('glimpse:windows'),
});
