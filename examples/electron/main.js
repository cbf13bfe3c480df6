// Electron's main process: the helper runs as its child, the addon loads into it. The renderer
// asks through IPC and never touches either.
const { app, BrowserWindow, ipcMain } = require('electron');
const path = require('node:path');
const { describeDesktop, windowTitles } = require('./glimpse');

ipcMain.handle('glimpse:describe', () => describeDesktop());
ipcMain.handle('glimpse:windows', () => windowTitles('glimpse-electron-host'));

app.whenReady().then(() => {
  const window = new BrowserWindow({
    width: 640,
    height: 480,
    webPreferences: { preload: path.join(__dirname, 'preload.js') },
  });
  window.loadFile(path.join(__dirname, 'index.html'));
});

app.on('window-all-closed', () => app.quit());
