import { Routes } from '@angular/router';

import { GamesPageComponent } from './pages/games-page/games-page';
import { HomePageComponent } from './pages/home-page/home-page';
import { ServersPageComponent } from './pages/servers-page/servers-page';

export const routes: Routes = [
  { path: 'home', component: HomePageComponent },
  { path: 'games', component: GamesPageComponent },
  { path: 'servers', component: ServersPageComponent },
  // The start address too: the games page is the launcher's first page.
  { path: '**', redirectTo: 'games' },
];
