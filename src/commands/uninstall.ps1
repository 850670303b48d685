# Removes the launcher after it has ended: runs its uninstaller silently, removes its shortcuts
# and Start-menu folder, deletes its install folder once it is gone, tells the user the outcome
# and deletes this script. Apps installed with the launcher are left alone.
param(
    [int]$LauncherPid,
    [string]$Un,
    [string]$Dir,
    [string]$Exe,
    [string]$Name,
    [switch]$NoUi
)

# A step that fails must not stop the ones after it; whatever is left undone shows in the gone
# test below.
$ErrorActionPreference = 'SilentlyContinue'

# The uninstaller can't remove a program file that is still running.
Wait-Process -Id $LauncherPid -Timeout 20

# A launcher that outlived the wait, or another instance of the same program file.
$stem = [System.IO.Path]::GetFileNameWithoutExtension($Exe)
Get-Process -Name $stem | Where-Object { $_.Path -ieq $Exe } | Stop-Process -Force

Start-Process -FilePath $Un -ArgumentList '/S' -Wait

# The uninstaller copies itself to a temporary folder and returns at once, so the end of its
# work shows only as the program file going away.
for ($i = 0; $i -lt 90; $i++) {
    if (-not (Test-Path -LiteralPath $Exe)) { break }
    Start-Sleep -Milliseconds 500
}

$desktops = @()
$desktops += [Environment]::GetFolderPath('Desktop')
$desktops += [Environment]::GetFolderPath('CommonDesktopDirectory')
if ($env:USERPROFILE) { $desktops += Join-Path $env:USERPROFILE 'Desktop' }
if ($env:OneDrive) { $desktops += Join-Path $env:OneDrive 'Desktop' }
$desktops = @($desktops | Where-Object { $_ -and (Test-Path -LiteralPath $_) } | Select-Object -Unique)

$menus = @(@([Environment]::GetFolderPath('Programs'), [Environment]::GetFolderPath('CommonPrograms')) | Where-Object { $_ })

# Shortcuts named after the launcher go whatever their target; others go when they point at
# the launcher's program file.
$shell = New-Object -ComObject WScript.Shell
foreach ($folder in ($desktops + $menus)) {
    $named = Join-Path $folder "$Name.lnk"
    if (Test-Path -LiteralPath $named -PathType Leaf) { Remove-Item -LiteralPath $named -Force }
    Get-ChildItem -LiteralPath $folder -Filter '*.lnk' -File | ForEach-Object {
        $target = $shell.CreateShortcut($_.FullName).TargetPath
        if ($target -and ($target -ieq $Exe)) { Remove-Item -LiteralPath $_.FullName -Force }
    }
}

foreach ($folder in $menus) {
    $entry = Join-Path $folder $Name
    if (Test-Path -LiteralPath $entry) { Remove-Item -LiteralPath $entry -Recurse -Force }
}

$keys = @('HKCU:\Software\Microsoft\Windows\CurrentVersion\Uninstall\*', 'HKLM:\Software\Microsoft\Windows\CurrentVersion\Uninstall\*')
$entries = @(Get-ItemProperty -Path $keys | Where-Object { $_.DisplayName -ieq $Name })
$gone = (-not (Test-Path -LiteralPath $Exe)) -and ($entries.Count -eq 0)

# Only a folder named after the launcher is deleted, so a launcher installed straight into a
# shared folder never takes that folder with it.
if ($gone -and $Dir) {
    $leaf = [System.IO.Path]::GetFileName($Dir.TrimEnd('\', '/'))
    if (($leaf -ieq $Name) -and (Test-Path -LiteralPath $Dir)) {
        Remove-Item -LiteralPath $Dir -Recurse -Force
    }
}

if ($NoUi) {
    Write-Output "gone=$gone"
    exit
}

Add-Type -AssemblyName PresentationFramework
if ($gone) {
    $text = "$Name was uninstalled.`n`nApps you installed with it, like the TUMBLOX Vexil Terminal, are still installed."
    [System.Windows.MessageBox]::Show($text, $Name, 'OK', 'Information') | Out-Null
} else {
    $text = "$Name couldn't be fully uninstalled.`n`nSettings will open on Installed apps: find $Name there and click Uninstall."
    [System.Windows.MessageBox]::Show($text, $Name, 'OK', 'Warning') | Out-Null
    Start-Process 'ms-settings:appsfeatures'
}

Remove-Item -LiteralPath $MyInvocation.MyCommand.Path -Force
